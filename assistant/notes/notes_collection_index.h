#pragma once
// One collection's index opened for an update: the manifest in memory with its totals, the
// change plan against a folder scan, and the steps one note passes through (prepare, stage,
// store) before a manifest write publishes what was stored. Shards reach the disk as they are
// stored; the manifest on disk changes only through `write_index_manifest`.
//
// Thread contract: a CollectionIndex is used by the one thread that opened it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assistant/notes/notes_document.h"
#include "assistant/notes/notes_index_error.h"
#include "assistant/notes/notes_index_files.h"

namespace avno::assistant::notes {

struct CollectionIndex {
  std::string collection_id;
  Path folder;  // canonical
  NotesManifest manifest;
  std::uint64_t source_bytes = 0;
  std::uint64_t chunk_total = 0;
};

// A note as the folder scan saw it.
struct IndexedSource {
  std::string document_id;
  std::uint64_t source_size = 0;
  std::optional<std::int64_t> source_modified_at_ms;
};

struct IndexChangePlan {
  std::vector<std::string> to_index;   // ascending byte order
  std::vector<std::string> to_remove;  // ascending byte order
};

struct StagedNotesDocument {
  PreparedNotesDocument prepared;
  IndexedSource source;
  std::string shard_bytes;
  std::string shard_sha256;
  std::optional<std::string> reusable_vectors_sha256;  // set: the stored vectors still match
};

// Creates the folders when missing, recovers an interrupted manifest write and reads the
// manifest (a new, unwritten one when there is none).
NotesResult<CollectionIndex> open_collection_index(const Path& index_root, const std::string& collection_id);
// Notes to read again (new, claimed, changed size or time, either time absent, or all on a
// full rescan) and indexed notes no longer found. Duplicate or invalid IDs: invalid_input.
NotesResult<IndexChangePlan> plan_index_changes(const CollectionIndex& index, const std::vector<IndexedSource>& scanned,
                                                const std::set<std::string>& claimed, bool full_rescan);
// Revision, title and chunks of a note's bytes; invalid_input when the note cannot be indexed
// (empty, not UTF-8, a control character, no chunks).
NotesResult<PreparedNotesDocument> prepare_notes_document(const std::string& document_id, std::string_view bytes);
// The embedding title of a chunk: the note title, with " — section" when the section differs;
// at most 512 bytes, cut on a character boundary.
std::string chunk_embedding_title(const PreparedNotesDocument& doc, const NotesShardChunk& chunk);
// Checks the collection limits and builds the shard; finds stored vectors it may reuse.
NotesResult<StagedNotesDocument> stage_notes_document(const CollectionIndex& index, PreparedNotesDocument prepared,
                                                      const IndexedSource& source);
// Quantises and writes the shard (or reuses it when `embeddings` is empty) and records the
// entry in memory. One embedding of 512 finite values per chunk.
NotesResult<void> store_notes_document(CollectionIndex& index, const StagedNotesDocument& staged,
                                       const std::vector<std::vector<float>>& embeddings);
// Drops the entries (in memory only; the shard folders go with the sweep after the next write).
NotesResult<void> remove_indexed_documents(CollectionIndex& index, const std::vector<std::string>& document_ids);
NotesResult<void> write_index_manifest(CollectionIndex& index, bool initial_inventory_complete);

}  // namespace avno::assistant::notes
