/*
 * Looks up, creates and removes storage entries through the file helpers and turns their system
 * errors into command errors. Preparing a folder looks first, creates only when nothing is there,
 * then inspects what stands at the path, so an existing folder and a new one pass the same check.
 * The start-up clean-up uses the same removal and carries on past entries it cannot remove.
 */
#include "desktop/commands/notes/notes_storage.h"

#include <set>
#include <string>

#include "assistant/notes/notes_fs.h"
#include "libs/core/utf8.h"
#include "libs/log/backend_log.h"

namespace avno::desktop::notes {

namespace nfs = assistant::notes::fs;

NotesCommandResult<bool> storage_path_exists(const std::filesystem::path& path) {
  auto r = nfs::exists_no_follow(path);
  if (!r) return fail(storage_io_error(r.error()));
  return *r;
}

NotesCommandResult<void> prepare_storage_folder(const std::filesystem::path& path) {
  auto exists = storage_path_exists(path);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) {
    // Only the missing parents are created: an existing link in place of the last component
    // was seen above and is refused below, never followed.
    if (auto r = nfs::create_private_dirs(path); !r) {
      // This error has two causes. If something now stands at the path itself, the path is
      // invalid; if a parent is a file, such as "data" above "notes", nothing is found there and
      // the result is `io`.
      if (r.error() == std::errc::not_a_directory && nfs::exists_no_follow(path).value_or(false)) {
        return fail(kInvalidStoragePath);
      }
      return fail(storage_io_error(r.error()));
    }
  }
  auto st = nfs::status_no_follow(path);
  if (!st) return fail(storage_io_error(st.error()));
  if (!nfs::is_real_dir(*st)) return fail(kInvalidStoragePath);
  return {};
}

NotesCommandResult<void> remove_storage_path(const std::filesystem::path& path) {
  if (auto r = nfs::remove_entry(path); !r) return fail(storage_io_error(r.error()));
  return {};
}

// The list must be the complete registry: given an empty one, this tries to remove every listed
// entry with a valid UTF-8 name.
void clean_unregistered_indexes(const std::filesystem::path& index_root,
                                const std::vector<RegisteredCollection>& registered) {
  std::set<std::string> ids;
  for (const auto& c : registered) ids.insert(c.id);
  std::vector<std::filesystem::path> entries;  // listed first: removing while listing is not needed
  std::error_code ec;
  std::filesystem::directory_iterator it(index_root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    // Entries gathered before a listing error are still handled below.
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& path : entries) {
    const std::string name = path.filename().string();
    if (!core::check_utf8(core::text_bytes(name)) || ids.contains(name)) continue;
    if (auto r = remove_storage_path(path); !r) {
      log::write_backend_log("Notes", "could not clean unregistered derived index path=" + path.string() +
                                          " error=" + r.error().message);
    }
  }
}

}  // namespace avno::desktop::notes
