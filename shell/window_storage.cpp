// Where the web view keeps the page's own data: local storage, IndexedDB and the disk cache.
// WebKit's default folders ($XDG_DATA_HOME/avno, $XDG_CACHE_HOME/avno) lie outside the
// program's private folders, so an installation from before the umask kept 0755 folders and
// 0644 files there, with the page's settings and, before the key migration, the old chat store
// together with its key. The context keeps them in "webkit" inside the data and the local data
// folder instead (0700, and swept with the rest at start); what the default folders hold is
// moved there first, and a default folder left beside a moved one is removed. Only a folder that
// holds WebKit's entries alone, and is none of the program's own, is moved or removed. Before WebKit
// opens them, the local-storage files are rewritten, so that rows the page removed (the old chat
// store and its key, once the migration moved them into the chat database) do not stay readable
// in the files' free pages or journal.
#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "libs/log/backend_log.h"
#include "shell/paths.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {
namespace fs = std::filesystem;

constexpr const char* kFolder = "webkit";

// What WebKit keeps in its folders, by this version (listed from a default web view's data and
// cache folders) and by earlier ones (the application cache, tracking prevention, service workers).
constexpr std::array<std::string_view, 12> kWebKitEntries = {
    "localstorage", "databases", "storage", "mediakeys", "deviceidhashsalts", "hsts-storage.sqlite",
    "WebKitCache", "CacheStorage", "applications", "itp", "resourceloadstatistics", "serviceworkers"};

bool is_webkit_entry(std::string_view name) {
  for (std::string_view entry : kWebKitEntries) {
    if (name == entry) return true;
  }
  // The journal files of its one database at the top.
  for (std::string_view journal : {"-wal", "-shm", "-journal"}) {
    if (name.ends_with(journal) && name.substr(0, name.size() - journal.size()) == "hsts-storage.sqlite") return true;
  }
  return false;
}

// The folder as the file system has it (links resolved), without a trailing separator.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path at = fs::weakly_canonical(path, ec);
  if (ec) at = fs::absolute(path, ec).lexically_normal();
  if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();
  return at;
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// Why `legacy` is not WebKit's old folder to move or remove, or nothing when it is: it must not be
// `ours`, inside it or above it, and must hold nothing but WebKit's own entries.
std::optional<std::string> not_webkit_folder(const fs::path& legacy, const fs::path& ours) {
  const fs::path at = resolved(legacy);
  const fs::path own = resolved(ours);
  std::error_code ec;
  if (lies_within(at, own) || lies_within(own, at) || fs::equivalent(at, own, ec)) {
    return "it is the program's own folder, inside it or above it";
  }
  for (fs::directory_iterator it(legacy, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_webkit_entry(it->path().filename().string())) return "it holds what is not the web view's: " + it->path().filename().string();
  }
  if (ec) return "it cannot be listed: " + ec.message();
  return std::nullopt;
}

}  // namespace

fs::path web_view_storage_folder(const fs::path& legacy, const fs::path& ours, std::string_view what) {
  const fs::path folder = ours / kFolder;
  std::error_code ec;
  fs::create_directories(ours, ec);
  if (fs::symlink_status(legacy, ec).type() == fs::file_type::directory) {
    if (auto why = not_webkit_folder(legacy, ours)) {
      log::write_backend_log("Window", "web view " + std::string(what) + " of an earlier version left alone path=" +
                                           legacy.string() + " reason=" + *why);
    } else if (!fs::exists(fs::symlink_status(folder, ec))) {
      if (::rename(legacy.c_str(), folder.c_str()) == 0) {
        log::write_backend_log("Window", "web view " + std::string(what) + " moved from=" + legacy.string());
        // Made before the umask, with its default modes: this user's alone from now on.
        if (const int moved = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); moved >= 0) {
          make_private_within(moved);
          ::close(moved);
        }
      } else {
        // Used where it is for this start, so that nothing of it is lost and the next start moves it.
        log::write_backend_log("Window", "web view " + std::string(what) + " not moved from=" + legacy.string() +
                                             " error=" + std::strerror(errno));
        if (auto made = make_private_folder(legacy); !made) log::write_backend_log("Window", made.error());
        return legacy;
      }
    } else {
      fs::remove_all(legacy, ec);
      log::write_backend_log("Window", "web view " + std::string(what) + " left by an earlier version removed path=" +
                                           legacy.string() + (ec ? " error=" + ec.message() : ""));
    }
  }
  if (auto made = make_private_folder(folder); !made) log::write_backend_log("Window", made.error());
  return folder;
}

void compact_local_storage(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".localstorage" || it->symlink_status(ec).type() != fs::file_type::regular) continue;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db, "PRAGMA secure_delete = ON; VACUUM; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      log::write_backend_log("Window", "local storage not compacted path=" + it->path().string() +
                                           " error=" + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    }
    sqlite3_close(db);
  }
}

WebKitWebContext* make_web_context(const PathService& paths) {
  auto data = paths.app_data_dir();
  auto cache = paths.app_local_data_dir();
  if (!data || !cache) {
    // Without a home there is nowhere to keep it: nothing of the page's survives the session.
    log::write_backend_log("Window", "web view storage is ephemeral error=" + (data ? cache.error() : data.error()));
    return webkit_web_context_new_ephemeral();
  }
  // WebKit's default folders of earlier versions, named after the program, whatever name it was started under.
  const std::string data_dir =
      web_view_storage_folder(fs::path(g_get_user_data_dir()) / kProgramName, *data, "data").string();
  const std::string cache_dir =
      web_view_storage_folder(fs::path(g_get_user_cache_dir()) / kProgramName, *cache, "cache").string();
  compact_local_storage(fs::path(data_dir) / "localstorage");
  // The web processes' sandbox lets them write the media registry named in the environment only
  // when its folder is there.
  if (auto registry = paths.media_registry_file()) {
    if (auto made = make_private_folder(registry->parent_path(), *cache); !made) log::write_backend_log("Window", made.error());
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace avno::shell
