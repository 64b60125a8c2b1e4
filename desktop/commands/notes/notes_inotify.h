#pragma once
// A file-system change watcher over single folders (non-recursive), on inotify: one inotify
// descriptor and one reader thread per watcher, stopped through an eventfd when the watcher is
// dropped. Events carry a kind, a sub-kind and the absolute changed paths; an overflowed event
// queue or a failed read is handed to the same callback as a failure.
//
// Threads: the callback runs on the watcher's own thread, one call at a time, and must not drop
// the watcher. `watch` and `unwatch` may be called from any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace avno::desktop::notes {

enum class WatchKind { any, access, create, modify, remove, other };
enum class WatchSubKind { none, any, other, file, folder, data, metadata, name };

struct WatchEvent {
  WatchKind kind = WatchKind::any;
  WatchSubKind sub_kind = WatchSubKind::none;
  std::vector<std::filesystem::path> paths;
};

// What the watcher itself reports instead of an event (queue overflow, a failed read).
struct WatchFailure {
  std::string reason;
};

using WatchCallback = std::function<void(const std::variant<WatchEvent, WatchFailure>&)>;

// Why a watch could not be made: the system's error number, and whether a per-user inotify
// limit was the cause (so the caller can say so).
struct WatchError {
  int error = 0;
  bool limit_reached = false;
};

class FolderWatcher {
 public:
  static std::expected<std::unique_ptr<FolderWatcher>, WatchError> create(WatchCallback callback);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  std::expected<void, WatchError> watch(const std::filesystem::path& folder);
  std::expected<void, WatchError> unwatch(const std::filesystem::path& folder);

 private:
  FolderWatcher(int inotify_fd, int stop_fd, WatchCallback callback);
  void run();

  int fd_;
  int stop_fd_;
  WatchCallback callback_;
  std::mutex mutex_;
  std::map<int, std::filesystem::path> paths_;    // guarded by mutex_
  std::map<std::filesystem::path, int> watches_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace avno::desktop::notes
