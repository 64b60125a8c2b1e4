#pragma once
// Housekeeping of the private notes storage ("notes" in the data folder): existence tests,
// preparing a storage folder (created 0700; a file or a link in its place is refused, never
// followed), removals that never touch a link's target, and the start-up clean-up of index
// folders whose collection is no longer registered. Every I/O failure is `io` "Notes storage
// operation failed". Blocking; holds no lock; any thread.

#include <filesystem>
#include <vector>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/records/notes_registry_records.h"

namespace avno::desktop::notes {

NotesCommandResult<bool> storage_path_exists(const std::filesystem::path& path);
// Creates the folder with its parents when missing; then it must be a real folder
// (invalid_path "Notes storage path is invalid" for a file or a link, even to a folder).
NotesCommandResult<void> prepare_storage_folder(const std::filesystem::path& path);
// A real folder with everything in it; anything else as one entry. A missing path is an error.
NotesCommandResult<void> remove_storage_path(const std::filesystem::path& path);
// Removes every entry of the index folder that is not named by a registered ID (exact bytes);
// names that are not valid UTF-8 stay. Failures are logged, never returned.
void clean_unregistered_indexes(const std::filesystem::path& index_root,
                                const std::vector<RegisteredCollection>& registered);

}  // namespace avno::desktop::notes
