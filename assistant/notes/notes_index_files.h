#pragma once
// Reading and writing the files of one collection's notes index (layout: notes_index_format.h):
// the shard write through a staging folder, the manifest write through a temporary file and a
// backup kept only during the replace, the manifest reads (checked, and read-only with the
// backup as fallback), the recovery at open and the sweep of shard folders no manifest names.
// Every write that must survive a crash is create-new, fsync, rename, fsync of the folder.
// Blocking; one writer per index at a time (the caller's operation lock).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/notes/notes_index_error.h"
#include "assistant/notes/notes_index_validation.h"
#include "assistant/records/notes_index_records.h"

namespace avno::assistant::notes {

using Path = std::filesystem::path;

// index folder / "documents" / sha256_hex(document ID) / revision.
Path shard_folder_path(const Path& index_folder, std::string_view document_id, std::string_view revision);

// Primitives. `path_exists` looks at the entry itself (a link counts as present).
NotesResult<bool> path_exists(const Path& path);
// Creates the folder (0700, with parents) when missing; it must then be a real folder:
// invalid_index "Notes store path must be a directory".
NotesResult<void> require_index_directory(const Path& path);
NotesResult<void> remove_path(const Path& path);
NotesResult<void> write_new_file_synced(const Path& path, std::string_view bytes);

// Writes "shard.json" and "vectors.i8" into the empty staging folder, validates them from disk,
// and publishes the folder as `final_folder` (never replacing one: a folder already there is
// validated instead). The caller removes the staging folder afterwards if it is left.
NotesResult<void> write_notes_shard(const Path& staging, std::string_view shard_bytes, std::string_view vector_bytes,
                                    const ShardExpectations& expect, const Path& final_folder);

// Checked, pretty, with its final line feed; over 8 MiB: collection_too_large
// "The folder contains too many notes to index".
NotesResult<std::string> serialize_notes_manifest(const NotesManifest& manifest, std::string_view collection_id);
// The length serialize_notes_manifest gives a manifest already checked (read back or built by
// this code), without checking it again.
std::uint64_t valid_manifest_length(const NotesManifest& manifest);
// Stores the flag in `manifest`, then replaces "manifest.json" (temporary file, read back,
// backup, rename, backup removed) and sweeps. The collection ID is the folder's name.
NotesResult<void> write_notes_manifest(const Path& index_folder, NotesManifest& manifest,
                                       bool initial_inventory_complete);
// One manifest file, with the checks of its file kind and size, then validate_notes_manifest.
NotesResult<NotesManifest> read_notes_manifest(const Path& path, std::string_view collection_id, bool require_ready);

struct ManifestWithTime {
  NotesManifest manifest;
  std::optional<std::int64_t> modified_at_ms;  // of the file it came from
};
// Never writes: "manifest.json", else (missing or damaged) "manifest.json.backup".
NotesResult<ManifestWithTime> read_notes_manifest_with_backup(const Path& index_folder, std::string_view collection_id,
                                                              bool require_ready);

struct IndexSummary {
  std::optional<std::int64_t> modified_at_ms;
  std::size_t document_count = 0;
};
NotesResult<IndexSummary> read_index_summary(const Path& index_root, std::string_view collection_id);

// Restores or drops "manifest.json.backup" and removes ".manifest.tmp-*" entries.
NotesResult<void> recover_notes_manifest(const Path& index_folder, std::string_view collection_id);
// Removes from "documents" what the manifest does not name, except what live readers hold.
NotesResult<void> sweep_notes_documents(const Path& index_folder,
                                        const std::map<std::string, NotesManifestDocument>& documents);

}  // namespace avno::assistant::notes
