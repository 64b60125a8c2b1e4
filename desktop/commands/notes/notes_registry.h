#pragma once
// The registry of notes collections, "collections.json" in the notes folder, and its store in
// memory. The file is replaced by a temporary file (".collections.tmp-<uuid>": create-new,
// fsync, read back) and renames, with "collections.json.backup" kept only during the replace;
// the read at start-up recovers an interrupted write, quarantines a damaged file under
// "<name>.invalid-<uuid>" (never read again) and keeps a file of another version untouched,
// disabling registry changes for the run. Blocking; the caller holds the registry lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/commands/notes/notes_registry_checks.h"
#include "desktop/records/notes_registry_records.h"

namespace avno::desktop::notes {

inline constexpr std::size_t kMaxRegistryBytes = 1048576;

struct RegistryStore {
  std::filesystem::path notes_folder;
  std::vector<RegisteredCollection> collections;
  std::uint32_t schema_version = kRegistrySchemaVersion;
  std::optional<std::string> disabled_reason;  // set: another version's registry; all changes refused
};

// Prepares the folder, recovers, loads; quarantines a damaged registry (empty store) and
// disables an incompatible one (empty store with the reason). Other failures end the read.
NotesCommandResult<RegistryStore> read_notes_registry(const std::filesystem::path& notes_folder);
// Checks and writes the new registry, then updates the store. Refused while disabled.
NotesCommandResult<void> write_notes_registry(RegistryStore& store, const RegistryFile& registry);
// Settles "collections.json" and its backup and removes leftover temporary files.
NotesCommandResult<void> recover_notes_registry(const std::filesystem::path& notes_folder);
NotesCommandResult<RegistryFile> read_registry_file(const std::filesystem::path& path);
NotesCommandResult<RegistryFile> load_registry_file(const std::filesystem::path& path);

}  // namespace avno::desktop::notes
