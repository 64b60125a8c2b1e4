/*
 * Stores one collection's index as shard folders plus a manifest that names the live ones. A shard
 * is built and checked in a staging folder, then renamed into place; the manifest goes through a
 * temporary file, with the old one set aside as backup until the new one stands. Reads try the
 * main manifest first and the backup second, and recovery settles the files after an interrupted
 * replace. A successful manifest write ends with a sweep, which asks the reader registry what is
 * still held before it deletes.
 */
#include "assistant/notes/notes_index_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "assistant/notes/notes_fs.h"
#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_format.h"
#include "assistant/notes/notes_readers.h"
#include "libs/random/random.h"

namespace avno::assistant::notes {
namespace {

NotesIndexError io(std::error_code ec) { return NotesIndexError::io(ec); }

// Entry names of a folder, "." and ".." left out.
NotesResult<std::vector<std::string>> list_names(const Path& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return fail(io(ec));
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only the check after it tells a broken listing from a complete one.
  for (; it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return fail(io(ec));
  return names;
}

// The modification time of the file (following links) in whole milliseconds.
std::optional<std::int64_t> modified_ms(const Path& path) {
  struct stat st {};
  // A failed stat gives no time instead of an error, so a manifest that was read is still
  // returned.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fs::unix_ms(st.st_mtim);
}

}  // namespace

Path shard_folder_path(const Path& index_folder, std::string_view document_id, std::string_view revision) {
  // Hashing the ID gives one flat folder name: "a/b.md" would otherwise become two nested folders.
  return index_folder / kDocumentsName / sha256_hex(document_id) / std::string(revision);
}

NotesResult<bool> path_exists(const Path& path) {
  auto r = fs::exists_no_follow(path);
  if (!r) return fail(io(r.error()));
  return *r;
}

NotesResult<void> require_index_directory(const Path& path) {
  auto exists = path_exists(path);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) {
    if (auto r = fs::create_private_dirs(path); !r) return fail(io(r.error()));
  }
  // Checked for a new folder as well as an old one, because path_exists also says yes to a file or
  // a link.
  auto st = fs::status_no_follow(path);
  if (!st) return fail(io(st.error()));
  if (!fs::is_real_dir(*st)) return fail(NotesIndexError::invalid_index("Notes store path must be a directory"));
  return {};
}

NotesResult<void> remove_path(const Path& path) {
  if (auto r = fs::remove_entry(path); !r) return fail(io(r.error()));
  return {};
}

NotesResult<void> write_new_file_synced(const Path& path, std::string_view bytes) {
  if (auto r = fs::write_new_file_synced(path, bytes); !r) return fail(io(r.error()));
  return {};
}

NotesResult<void> write_notes_shard(const Path& staging, std::string_view shard_bytes, std::string_view vector_bytes,
                                    const ShardExpectations& expect, const Path& final_folder) {
  if (auto r = write_new_file_synced(staging / kShardName, shard_bytes); !r) return r;
  if (auto r = write_new_file_synced(staging / kVectorsName, vector_bytes); !r) return r;
  if (auto r = fs::sync_folder(staging); !r) return fail(io(r.error()));
  // Validation runs under the staging name, so a folder gets its final name only after its files
  // passed.
  if (auto r = validate_notes_shard(staging, expect); !r) return r;
  auto renamed = fs::rename_no_replace(staging, final_folder);
  if (renamed) return {};
  // A folder already at the final name counts as success if it meets the same expectations. If
  // nothing is there, the rename failed for another reason and its own error is returned.
  auto exists = path_exists(final_folder);
  if (!exists) return fail(std::move(exists.error()));
  if (*exists) return validate_notes_shard(final_folder, expect);
  return fail(io(renamed.error()));
}

NotesResult<std::string> serialize_notes_manifest(const NotesManifest& manifest, std::string_view collection_id) {
  // Readiness is not required here, because manifests are also written before the initial
  // inventory is complete.
  if (auto r = validate_notes_manifest(manifest, collection_id, false); !r) return fail(std::move(r.error()));
  std::string bytes = json::to_text(manifest, json::Layout::pretty);
  bytes += '\n';
  // The line feed counts towards the limit, and a file of exactly kMaxIndexFileBytes passes, as it
  // does in read_notes_manifest.
  if (bytes.size() > kMaxIndexFileBytes) return fail(NotesIndexError::too_large("The folder contains too many notes to index"));
  return bytes;
}

std::uint64_t valid_manifest_length(const NotesManifest& manifest) {
  return json::to_text(manifest, json::Layout::pretty).size() + 1;  // and the final line feed
}

NotesResult<NotesManifest> read_notes_manifest(const Path& path, std::string_view collection_id, bool require_ready) {
  auto st = fs::status_no_follow(path);
  if (!st) return fail(io(st.error()));
  // The kind comes from the entry itself, so a link is refused even when it points to a valid
  // manifest.
  if (!S_ISREG(st->st_mode)) return fail(NotesIndexError::invalid_index("manifest must be a regular file"));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  constexpr std::string_view kSize = "manifest size is outside the supported range";
  if (size < 1 || size > kMaxIndexFileBytes) return fail(NotesIndexError::invalid_index(std::string(kSize)));
  auto bytes = fs::read_regular_file(path, kMaxIndexFileBytes);
  if (!bytes) {
    // The file can grow between the size check and the read; that case reports the same size
    // error.
    if (bytes.error() == std::errc::file_too_large) return fail(NotesIndexError::invalid_index(std::string(kSize)));
    return fail(io(bytes.error()));
  }
  auto manifest = json::from_text<NotesManifest>(*bytes);
  if (!manifest) return fail(NotesIndexError::json(manifest.error()));
  if (auto r = validate_notes_manifest(*manifest, collection_id, require_ready); !r) return fail(std::move(r.error()));
  return std::move(*manifest);
}

NotesResult<void> write_notes_manifest(const Path& index_folder, NotesManifest& manifest,
                                       bool initial_inventory_complete) {
  const std::string collection_id = index_folder.filename().string();
  const Path main = index_folder / kManifestName;
  const Path backup = index_folder / kManifestBackupName;
  // Set before the first step that can fail, so the caller's manifest keeps the new flag even when
  // the write fails.
  manifest.initial_inventory_complete = initial_inventory_complete;

  auto has_backup = path_exists(backup);
  if (!has_backup) return fail(std::move(has_backup.error()));
  // A backup still here is deleted, not restored. An index whose only manifest is the backup must
  // therefore go through recover_notes_manifest first.
  if (*has_backup) {
    if (auto r = remove_path(backup); !r) return r;
  }
  const Path temp = index_folder / (std::string(kManifestTempPrefix) + random::uuid_v4().to_string());
  // Checks and size limit come before the temporary file is created, so a refused manifest leaves
  // the main file untouched.
  auto bytes = serialize_notes_manifest(manifest, collection_id);
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto r = write_new_file_synced(temp, *bytes); !r) return r;
  if (auto r = read_notes_manifest(temp, collection_id, false); !r) return fail(std::move(r.error()));

  auto had_main = path_exists(main);
  if (!had_main) return fail(std::move(had_main.error()));
  // Between the two renames there is no main manifest; readers then find the old one under the
  // backup name.
  if (*had_main) {
    if (auto r = fs::rename_durable(main, backup); !r) return fail(io(r.error()));
  }
  if (auto r = fs::rename_durable(temp, main); !r) {
    // Puts the old manifest back as far as possible; the caller still gets the error of the failed
    // rename.
    if (*had_main && fs::exists_no_follow(backup).value_or(false)) (void)fs::rename_durable(backup, main);
    (void)fs::remove_entry(temp);
    return fail(io(r.error()));
  }
  // The new manifest is in place from here on, so an error below does not mean that the old one is
  // still current.
  auto backup_left = path_exists(backup);
  if (!backup_left) return fail(std::move(backup_left.error()));
  if (*backup_left) {
    if (auto r = remove_path(backup); !r) return r;
  }
  (void)sweep_notes_documents(index_folder, manifest.documents);
  // The sweep's result is ignored because the manifest is already stored; shard folders left
  // behind get another chance at the next write.
  return {};
}

NotesResult<ManifestWithTime> read_notes_manifest_with_backup(const Path& index_folder, std::string_view collection_id,
                                                              bool require_ready) {
  const Path main = index_folder / kManifestName;
  const Path backup = index_folder / kManifestBackupName;
  auto first = read_notes_manifest(main, collection_id, require_ready);
  if (first) return ManifestWithTime{std::move(*first), modified_ms(main)};
  auto second = read_notes_manifest(backup, collection_id, require_ready);
  if (second) return ManifestWithTime{std::move(*second), modified_ms(backup)};
  // With no main file the backup's error is the telling one. Otherwise the main's is kept: a
  // damaged main without a backup reports the damage, not "not found".
  if (first.error().is_not_found()) return fail(std::move(second.error()));
  return fail(std::move(first.error()));
}

NotesResult<IndexSummary> read_index_summary(const Path& index_root, std::string_view collection_id) {
  // The ID becomes a path component below, so its form is checked before it is joined to the root.
  if (auto r = collection_id_is_uuid(collection_id); !r) return fail(std::move(r.error()));
  auto read = read_notes_manifest_with_backup(index_root / std::string(collection_id), collection_id, true);
  if (!read) return fail(std::move(read.error()));
  return IndexSummary{read->modified_at_ms, read->manifest.documents.size()};
}

NotesResult<void> recover_notes_manifest(const Path& index_folder, std::string_view collection_id) {
  const Path main = index_folder / kManifestName;
  const Path backup = index_folder / kManifestBackupName;
  auto has_main = path_exists(main);
  if (!has_main) return fail(std::move(has_main.error()));
  auto has_backup = path_exists(backup);
  if (!has_backup) return fail(std::move(has_backup.error()));

  if (!*has_main && *has_backup) {
    // The backup must read back correctly before it takes the main name; otherwise it stays where
    // it is and the open fails.
    if (auto r = read_notes_manifest(backup, collection_id, false); !r) return fail(std::move(r.error()));
    if (auto r = fs::rename_durable(backup, main); !r) return fail(io(r.error()));
  } else if (*has_main && *has_backup) {
    auto main_read = read_notes_manifest(main, collection_id, false);
    if (main_read) {
      if (auto r = remove_path(backup); !r) return r;
    } else {
      // The damaged main is deleted only after the backup proved readable, so two damaged files
      // both stay on disk.
      if (auto r = read_notes_manifest(backup, collection_id, false); !r) return fail(std::move(r.error()));
      if (auto r = remove_path(main); !r) return r;
      if (auto r = fs::rename_durable(backup, main); !r) return fail(std::move(main_read.error()));
    }
  }

  // The names are collected first, so the folder is not changed while it is being iterated.
  auto names = list_names(index_folder);
  if (!names) return fail(std::move(names.error()));
  for (const auto& name : *names) {
    if (name.size() >= kManifestTempPrefix.size() && name.starts_with(kManifestTempPrefix)) {
      if (auto r = remove_path(index_folder / name); !r) return r;
    }
  }
  return {};
}

NotesResult<void> sweep_notes_documents(const Path& index_folder,
                                        const std::map<std::string, NotesManifestDocument>& documents) {
  std::error_code ec;
  // The reader registry is asked by canonical path, so a link in the caller's path has to be
  // resolved first.
  const Path canonical = std::filesystem::canonical(index_folder, ec);
  if (ec) return fail(io(ec));
  const NotesReadersSnapshot readers = notes_readers_snapshot(canonical);
  if (readers.whole_index) return {};

  // Folder names are hashes that cannot be turned back into IDs, so the manifest's IDs are hashed
  // to match them.
  std::map<std::string, std::string> revisions;  // document folder name -> revision
  for (const auto& [id, entry] : documents) revisions[sha256_hex(id)] = entry.revision;

  const Path area = index_folder / kDocumentsName;
  auto names = list_names(area);
  if (!names) return fail(std::move(names.error()));
  for (const auto& name : *names) {
    const Path doc = area / name;
    auto st = fs::status_no_follow(doc);
    if (!st) return fail(io(st.error()));
    // A stray file or a link is removed as an entry of its own; the target of a link is not
    // entered.
    if (!fs::is_real_dir(*st)) {
      if (auto r = remove_path(doc); !r) return r;
      continue;
    }
    auto inner = list_names(doc);
    if (!inner) return fail(std::move(inner.error()));
    const auto mapped = revisions.find(name);
    for (const auto& rev : *inner) {
      const bool named = mapped != revisions.end() && mapped->second == rev;
      // Keeps the manifest's revision and those a reader holds; older revisions and leftover
      // staging folders fall through to removal.
      if (named || readers.shard_keys.contains(shard_folder_key(name, rev))) continue;
      if (auto r = remove_path(doc / rev); !r) return r;
    }
    if (mapped != revisions.end()) continue;
    // Shard keys begin with the raw digest of the document folder, so a prefix match shows that
    // some revision in it is held.
    const std::string prefix = sha256_raw(name);
    bool held = false;
    for (const auto& key : readers.shard_keys) held = held || key.starts_with(prefix);
    if (held) continue;
    // rmdir removes only an empty folder, so an entry added since the listing makes this fail
    // instead of being deleted.
    if (::rmdir(doc.c_str()) != 0) return fail(NotesIndexError::from_errno(errno));
  }
  return {};
}

}  // namespace avno::assistant::notes
