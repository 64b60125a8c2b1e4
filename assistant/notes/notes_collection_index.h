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
#include "assistant/notes/notes_index_format.h"

namespace avno::assistant::notes {

struct CollectionIndex {
  std::string collection_id;
  Path folder;  // canonical
  NotesManifest manifest;
  std::uint64_t source_bytes = 0;
  std::uint64_t chunk_total = 0;
  // The exact length "manifest.json" would have if written now (final line feed included), kept
  // up to date from entry sizes so that a note that would push the manifest past its limit is
  // refused before it is embedded, not when a checkpoint writes the manifest.
  std::uint64_t manifest_length = 0;
  std::uint64_t manifest_limit = kMaxIndexFileBytes;  // lowered only by tests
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
  std::string collection_id;  // of the index that staged it
  PreparedNotesDocument prepared;
  IndexedSource source;
  std::string shard_bytes;
  std::string shard_sha256;
  std::optional<std::string> reusable_vectors_sha256;  // set: the stored vectors still match
};

// Before any index is opened: the collection ID, at most 20000 notes, every ID and size, the
// content total, and a trial manifest of every note (placeholder digests, one chunk each) within
// `manifest_limit` bytes. Refusals of the folder are collection_too_large with the user's text;
// a bad ID or size is invalid_input. Nothing is stored.
NotesResult<void> check_inventory_fits(const std::string& collection_id, const std::vector<IndexedSource>& scanned,
                                       std::uint64_t manifest_limit = kMaxIndexFileBytes);

// Creates the folders when missing, recovers an interrupted manifest write and reads the
// manifest (a new, unwritten one when there is none), with its totals and exact length.
NotesResult<CollectionIndex> open_collection_index(const Path& index_root, const std::string& collection_id);
// Notes to read again (new, claimed, changed size or time, either time absent, or all on a
// full rescan) and indexed notes no longer found. Duplicate or invalid IDs: invalid_input.
NotesResult<IndexChangePlan> plan_index_changes(const CollectionIndex& index, const std::vector<IndexedSource>& scanned,
                                                const std::set<std::string>& claimed, bool full_rescan);
// A scanned note before it is read: a valid document ID and at most 2 MiB (invalid_input).
NotesResult<void> check_source_metadata(const IndexedSource& source);
// Revision, title and chunks of a note's bytes; invalid_input when the note cannot be indexed:
// "source document exceeds the supported size", "source document is not valid UTF-8", "source
// document must not be empty" (white space alone included), "source document contains an
// unsupported control character", or the chunker's refusal.
NotesResult<PreparedNotesDocument> prepare_notes_document(const std::string& document_id, std::string_view bytes);
// The prepared document against its scanned note: IDs, size, revision, title, at least one chunk,
// every section and text (invalid_input, "prepared ..." texts).
NotesResult<void> check_prepared_document(const PreparedNotesDocument& prepared, const IndexedSource& source);

// The index's totals and manifest length with one document added or replaced.
struct CollectionTotals {
  std::uint64_t source_bytes = 0;
  std::uint64_t chunk_total = 0;
  std::uint64_t manifest_length = 0;
};
// The collection limits for storing `prepared` (content, chunks, notes, one entry's chunk count,
// manifest length), collection_too_large with the user's text; nothing changes.
NotesResult<CollectionTotals> check_collection_limits(const CollectionIndex& index, const PreparedNotesDocument& prepared,
                                                      const IndexedSource& source);
// The bytes one entry adds to the manifest's "documents": its text two levels deep plus the comma
// and line feed between members. The entry is validated first.
NotesResult<std::uint64_t> manifest_entry_size(std::string_view document_id, const NotesManifestDocument& entry);
// The manifest length once the document's entry is replaced by `entry` (none: removed);
// invalid_index "manifest byte total is inconsistent" when the tracked length cannot hold it.
NotesResult<std::uint64_t> manifest_size_after(const CollectionIndex& index, const std::string& document_id,
                                               const NotesManifestDocument* entry);
// The embedding title of a chunk: the note title, with " — section" when the section differs;
// at most 512 bytes, cut on a character boundary.
std::string chunk_embedding_title(const PreparedNotesDocument& doc, const NotesShardChunk& chunk);
// Checks the prepared document and the collection limits and builds the shard; finds stored
// vectors it may reuse.
NotesResult<StagedNotesDocument> stage_notes_document(const CollectionIndex& index, PreparedNotesDocument prepared,
                                                      const IndexedSource& source);
// Checks again, quantises and writes the shard (or reuses it when `embeddings` is empty) and
// records the entry, the totals and the manifest length in memory. One embedding of 512 finite
// values per chunk.
NotesResult<void> store_notes_document(CollectionIndex& index, const StagedNotesDocument& staged,
                                       const std::vector<std::vector<float>>& embeddings);
// Drops the entries (in memory only; the shard folders go with the sweep after the next write).
NotesResult<void> remove_indexed_documents(CollectionIndex& index, const std::vector<std::string>& document_ids);
// Writes the manifest with the flag; the tracked length follows the flag even when the write fails.
NotesResult<void> write_index_manifest(CollectionIndex& index, bool initial_inventory_complete);

}  // namespace avno::assistant::notes
