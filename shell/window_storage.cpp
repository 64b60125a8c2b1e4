// Where the web view keeps the page's own data: local storage, IndexedDB and the disk cache.
// WebKit's default folders ($XDG_DATA_HOME/<program>, $XDG_CACHE_HOME/<program>) lie outside
// the program's private folders, so an installation from before the umask kept 0755 folders and
// 0644 files there, with the page's settings and, before the key migration, the old chat store
// together with its key. The context keeps them in "webkit" inside the data and the local data
// folder instead (0700, and swept with the rest at start); what the default folders hold is
// moved there first, and a default folder left beside a moved one is removed. Before WebKit
// opens them, the local-storage files are rewritten, so that rows the page removed (the old chat
// store and its key, once the migration moved them into the chat database) do not stay readable
// in the files' free pages or journal.
#include <glib.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "libs/log/backend_log.h"
#include "shell/paths.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {
namespace fs = std::filesystem;

constexpr const char* kFolder = "webkit";

// "webkit" inside `ours`, made private, with what `legacy` held moved in when it was not there yet.
std::string storage_folder(const fs::path& legacy, const fs::path& ours, std::string_view what) {
  const fs::path folder = ours / kFolder;
  std::error_code ec;
  fs::create_directories(ours, ec);
  const auto legacy_type = fs::symlink_status(legacy, ec).type();
  if (legacy_type == fs::file_type::directory && !fs::exists(fs::symlink_status(folder, ec))) {
    if (::rename(legacy.c_str(), folder.c_str()) == 0) {
      log::write_backend_log("Window", "web view " + std::string(what) + " moved from=" + legacy.string());
    } else {
      log::write_backend_log("Window", "web view " + std::string(what) + " not moved from=" + legacy.string() +
                                           " error=" + std::strerror(errno));
    }
  } else if (legacy_type == fs::file_type::directory) {
    fs::remove_all(legacy, ec);
    log::write_backend_log("Window", "web view " + std::string(what) + " left by an earlier version removed path=" +
                                         legacy.string() + (ec ? " error=" + ec.message() : ""));
  }
  if (auto made = make_private_folder(folder); !made) log::write_backend_log("Window", made.error());
  return folder.string();
}

}  // namespace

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
  const char* program = g_get_prgname() != nullptr ? g_get_prgname() : "avno";
  const std::string data_dir = storage_folder(fs::path(g_get_user_data_dir()) / program, *data, "data");
  const std::string cache_dir = storage_folder(fs::path(g_get_user_cache_dir()) / program, *cache, "cache");
  compact_local_storage(fs::path(data_dir) / "localstorage");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace avno::shell
