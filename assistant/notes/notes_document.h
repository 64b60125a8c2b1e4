#pragma once
// A note made ready for the index: its identity, revision (SHA-256 of the file's bytes), title
// and chunks, and the shard record that stores it.

#include <string>
#include <vector>

#include "assistant/records/notes_index_records.h"

namespace avno::assistant::notes {

struct PreparedNotesDocument {
  std::string document_id;
  std::string revision;
  std::string title;
  std::vector<NotesShardChunk> chunks;
};

// The shard of the document in the collection; cannot fail.
inline NotesShard notes_document_to_shard(std::string collection_id, const PreparedNotesDocument& doc) {
  return NotesShard{std::move(collection_id), doc.document_id, doc.revision, doc.title, doc.chunks};
}

}  // namespace avno::assistant::notes
