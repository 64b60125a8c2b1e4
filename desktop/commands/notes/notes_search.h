#pragma once
// A collection's finished index loaded into memory (every chunk vector in one buffer, the shard
// folders pinned by a reader lease) and searched by brute force: a hit scores at least 0.5, at
// most 3 hits come from one note and 5 in all, in a fixed order (score, then document ID, then
// position). Chunk texts are read only for the hits. Never writes to the index.
// Blocking where files are read; a loaded index is immutable and may be shared between threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/notes/notes_index_error.h"
#include "assistant/notes/notes_readers.h"
#include "assistant/records/source_records.h"
#include "assistant/retrieval/grounded.h"

namespace avno::desktop::notes {

namespace an = ::avno::assistant::notes;

struct LoadedDocument {
  std::string document_id;
  std::string revision;
  std::string shard_sha256;
  std::uint64_t chunk_count = 0;
  std::uint64_t vector_offset = 0;  // bytes into `vectors`
};

struct LoadedCollectionIndex {
  std::optional<std::int64_t> manifest_modified_at_ms;
  an::NotesReaderLease lease;  // narrowed to the manifest's shard keys
  std::string collection_id;
  std::vector<LoadedDocument> documents;  // ascending document ID
  std::string vectors;                    // chunk after chunk, `dimension` signed bytes each
  std::uint64_t dimension = 0;
  float scale = 0.0f;
};

inline constexpr float kNoteHitThreshold = 0.5f;
inline constexpr std::size_t kHitsPerNote = 3;
inline constexpr std::size_t kHitsPerSearch = 5;

// not_ready for a collection whose first inventory is incomplete or that holds no note.
an::NotesResult<LoadedCollectionIndex> load_collection_index(const std::filesystem::path& index_root,
                                                             const std::string& collection_id);
// invalid_input "query has N dimensions; expected 512" / "query contains a non-finite component".
an::NotesResult<std::vector<retrieval::NoteSearchHit>> search_collection_index(const LoadedCollectionIndex& index,
                                                                               std::span<const float> query);
// The passage a locator names (score 0); nothing when the index no longer holds that revision.
an::NotesResult<std::optional<retrieval::NoteSearchHit>> find_note_passage(const LoadedCollectionIndex& index,
                                                                           const records::NotePassageLocator& locator);
// What the index cache charges for the index.
std::uint64_t loaded_index_size(const LoadedCollectionIndex& index);

}  // namespace avno::desktop::notes
