/*
 * Keeps the registry on disk and the store in memory in step across crashes and damage. A read
 * settles what an interrupted write left, loads the result and turns it into a filled, empty or
 * disabled store. A write goes through a temporary file and two renames and updates the store
 * last. Recovery infers from which of the names below exist how far a write got, so the order of
 * steps in one must match the cases in the other.
 */
#include "desktop/commands/notes/notes_registry.h"

#include "desktop/commands/notes/notes_registry_checks.h"

#include "assistant/notes/notes_fs.h"
#include "desktop/commands/notes/notes_storage.h"
#include "libs/log/backend_log.h"
#include "libs/random/random.h"

namespace avno::desktop::notes {

namespace nfs = assistant::notes::fs;
using Path = std::filesystem::path;

namespace {

constexpr std::string_view kMainName = "collections.json";
constexpr std::string_view kBackupName = "collections.json.backup";
constexpr std::string_view kTempPrefix = ".collections.tmp-";

// The code travels in the optional name; an error without a name matches nothing.
bool is_code(const CommandError& e, const FixedNotesError& f) { return e.name && *e.name == f.code; }

NotesCommandResult<void> rename_storage(const Path& from, const Path& to) {
  if (auto r = nfs::rename_durable(from, to); !r) return fail(storage_io_error(r.error()));
  return {};
}

// An absent path counts as success, so a write can call this without knowing whether a backup is
// there.
NotesCommandResult<void> remove_if_present(const Path& path) {
  auto exists = storage_path_exists(path);
  if (!exists) return fail(std::move(exists.error()));
  if (*exists) return remove_storage_path(path);
  return {};
}

// Matches by prefix, folders included. Paths are gathered first and removed after the walk,
// because changing a folder while listing it leaves open which entries are still seen.
NotesCommandResult<void> remove_temporary_files(const Path& folder) {
  std::vector<Path> temps;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return fail(kStorageIo);
  for (; it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kTempPrefix)) temps.push_back(it->path());
  }
  // A failed increment also makes the iterator equal to the end, so only this check tells a broken
  // listing from a complete one.
  if (ec) return fail(kStorageIo);
  for (const auto& p : temps) {
    if (auto r = remove_storage_path(p); !r) return r;
  }
  return {};
}

// Moves both files: a damaged backup left behind would be loaded by the next recovery and fail it
// again. The new UUID in each target keeps earlier quarantined files from being replaced.
NotesCommandResult<void> quarantine(const Path& folder) {
  for (std::string_view name : {kMainName, kBackupName}) {
    const Path path = folder / name;
    auto exists = storage_path_exists(path);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) continue;
    const Path target = folder / (std::string(name) + ".invalid-" + random::uuid_v4().to_string());
    if (auto r = rename_storage(path, target); !r) return r;
  }
  return {};
}

}  // namespace

NotesCommandResult<RegistryFile> read_registry_file(const Path& path) {
  auto st = nfs::status_no_follow(path);
  if (!st) return fail(storage_io_error(st.error()));
  // Links, folders and other non-files (a FIFO would block the read) are damaged registries.
  if (!S_ISREG(st->st_mode) || st->st_size == 0 || static_cast<std::uint64_t>(st->st_size) > kMaxRegistryBytes) {
    return fail(kInvalidRegistry);
  }
  auto bytes = nfs::read_regular_file(path, kMaxRegistryBytes);
  if (!bytes) {
    // The file can grow after the status check; crossing the limit here gets the same code as
    // being too large there.
    if (bytes.error() == std::errc::file_too_large) return fail(kInvalidRegistry);
    return fail(storage_io_error(bytes.error()));
  }
  return parse_registry_bytes(*bytes);
}

// Reading alone shows that the text parses; this adds the rules on IDs and roots.
NotesCommandResult<RegistryFile> load_registry_file(const Path& path) {
  auto file = read_registry_file(path);
  if (!file) return file;
  if (auto r = validate_registry(*file); !r) return fail(std::move(r.error()));
  return file;
}

NotesCommandResult<void> recover_notes_registry(const Path& folder) {
  const Path main = folder / kMainName;
  const Path backup = folder / kBackupName;
  auto has_main = storage_path_exists(main);
  if (!has_main) return fail(std::move(has_main.error()));
  auto has_backup = storage_path_exists(backup);
  if (!has_backup) return fail(std::move(has_backup.error()));
  if (*has_backup) {
    if (*has_main) {
      auto loaded = load_registry_file(main);
      if (loaded) {
        // Main is complete, so the write got past its last rename and the backup holds the older
        // registry.
        if (auto r = remove_storage_path(backup); !r) return r;
      } else if (is_code(loaded.error(), kIncompatibleRegistry)) {
        // Returns before either file is touched, so the backup stays as well.
        return fail(std::move(loaded.error()));
      } else {
        // The backup must load before main is deleted. If it fails, both files remain and its
        // error decides what the caller does.
        auto fallback = load_registry_file(backup);
        if (!fallback) return fail(std::move(fallback.error()));
        if (auto r = remove_storage_path(main); !r) return r;
        if (auto r = rename_storage(backup, main); !r) return r;
      }
    } else {
      // Main is missing when a write stopped between its two renames; the backup is then the last
      // complete registry.
      auto fallback = load_registry_file(backup);
      if (!fallback) return fail(std::move(fallback.error()));
      if (auto r = rename_storage(backup, main); !r) return r;
    }
  }
  return remove_temporary_files(folder);
}

NotesCommandResult<RegistryStore> read_notes_registry(const Path& folder) {
  if (auto r = prepare_storage_folder(folder); !r) return fail(std::move(r.error()));
  auto settled = [&]() -> NotesCommandResult<RegistryFile> {
    if (auto r = recover_notes_registry(folder); !r) return fail(std::move(r.error()));
    auto exists = storage_path_exists(folder / kMainName);
    if (!exists) return fail(std::move(exists.error()));
    // No file, as on a first start, is an empty registry and not an error.
    if (!*exists) return RegistryFile{};
    return load_registry_file(folder / kMainName);
  }();
  RegistryStore store{folder, {}, kRegistrySchemaVersion, std::nullopt};
  if (settled) {
    store.collections = std::move(settled->collections);
    return store;
  }
  const CommandError& error = settled.error();
  if (is_code(error, kIncompatibleRegistry)) {
    log::write_backend_log("Notes", "incompatible registry preserved; Notes are disabled for this version");
    store.disabled_reason = error.message;
    return store;
  }
  // A malformed ID has its own code but is damage all the same.
  if (is_code(error, kRegistryId) || is_code(error, kInvalidRegistry)) {
    if (auto r = quarantine(folder); !r) return fail(std::move(r.error()));
    // The first recovery may have ended before removing temporary files, so it runs again on the
    // cleared names.
    if (auto r = recover_notes_registry(folder); !r) return fail(std::move(r.error()));
    log::write_backend_log("Notes", "invalid registry quarantined; starting with no registered folders");
    return store;
  }
  // A storage failure says nothing about the content, so nothing is quarantined.
  return fail(std::move(settled.error()));
}

NotesCommandResult<void> write_notes_registry(RegistryStore& store, const RegistryFile& registry) {
  if (store.disabled_reason) return fail(CommandError::named(kIncompatibleRegistry.code, *store.disabled_reason));
  if (auto r = validate_registry(registry); !r) return r;
  const Path main = store.notes_folder / kMainName;
  const Path backup = store.notes_folder / kBackupName;
  if (auto r = remove_if_present(backup); !r) return r;
  const Path temp = store.notes_folder / (std::string(kTempPrefix) + random::uuid_v4().to_string());
  auto text = write_registry_file(registry);
  if (!text) return fail(kRegistryJson);
  if (auto r = nfs::write_new_file_synced(temp, *text); !r) return fail(storage_io_error(r.error()));
  // Main is still untouched here, so a temporary file that does not parse costs nothing but
  // itself.
  if (auto r = read_registry_file(temp); !r) return fail(std::move(r.error()));

  auto had_main = storage_path_exists(main);
  if (!had_main) return fail(std::move(had_main.error()));
  if (*had_main) {
    // Until the next rename there is no main file; a crash in between is repaired from the backup.
    if (auto r = rename_storage(main, backup); !r) return r;
  }
  if (auto r = nfs::rename_durable(temp, main); !r) {
    // Puts the old registry back if there was one. Failures here are ignored, as the caller
    // already gets the error and recovery can still use the backup.
    if (*had_main && nfs::exists_no_follow(backup).value_or(false)) (void)nfs::rename_durable(backup, main);
    (void)nfs::remove_entry(temp);
    return fail(kStorageIo);
  }
  // The new file is in place: memory follows it even when the backup cannot be removed, so a
  // later write never drops this change. The next start's recovery removes a stale backup.
  store.collections = registry.collections;
  store.schema_version = registry.schema_version;
  if (auto r = remove_if_present(backup); !r) {
    log::write_backend_log("Notes", "registry backup left for the next start error=" + r.error().message);
  }
  return {};
}

}  // namespace avno::desktop::notes
