#pragma once
// The checks on everything read back from a notes index, in their fixed order: manifests (with
// their entries and totals) and shards ("shard.json" and "vectors.i8"). The first failed check
// is the result. Blocking where a shard is read; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/notes/notes_document.h"
#include "assistant/notes/notes_index_error.h"
#include "assistant/records/notes_index_records.h"

namespace avno::assistant::notes {

// The contract every vector of a notes index is made under ("version" 2).
NotesIndexContract current_index_contract();
// A new, empty manifest of the collection.
NotesManifest new_notes_manifest(std::string collection_id);

// Collection ID, schema version, identity, contract, readiness (when required), every entry in
// document ID order, then the totals.
NotesResult<void> validate_notes_manifest(const NotesManifest& manifest, std::string_view collection_id,
                                          bool require_ready);
NotesResult<void> validate_manifest_entry(std::string_view document_id, const NotesManifestDocument& entry);

// What a shard folder must hold.
struct ShardExpectations {
  std::string collection_id;
  std::string document_id;
  std::string revision;
  std::uint32_t chunk_count = 0;
  std::string shard_sha256;
  std::string vectors_sha256;
  const PreparedNotesDocument* prepared = nullptr;  // also compared when set
};

NotesResult<NotesShard> read_shard_metadata(const std::filesystem::path& shard_folder, const ShardExpectations& expect);
NotesResult<std::string> read_shard_vectors(const std::filesystem::path& shard_folder, std::uint32_t chunk_count,
                                            std::string_view vectors_sha256);
NotesResult<void> check_shard_content(const NotesShard& shard, const ShardExpectations& expect);
// read_shard_metadata, then read_shard_vectors with the shard's chunk count; the bytes are dropped.
NotesResult<void> validate_notes_shard(const std::filesystem::path& shard_folder, const ShardExpectations& expect);

// Chunk text: not blank, at most 1400 bytes, no control character but tab, line feed, carriage return.
bool is_valid_chunk_text(std::string_view text);

}  // namespace avno::assistant::notes
