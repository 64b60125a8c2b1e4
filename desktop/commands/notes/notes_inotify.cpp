/*
 * Turns the kernel's inotify records into watch events and hands them to one callback on a thread
 * of its own. watch() and unwatch() keep two maps, path to descriptor and descriptor to path,
 * which the thread uses under the same mutex to name the folder of each record. An eventfd wakes
 * the thread when the watcher is destroyed.
 */
#include "desktop/commands/notes/notes_inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "libs/log/panic.h"

namespace avno::desktop::notes {
namespace {

// The last three flags are options, not events: a path that is a file or a symbolic link is
// refused, and files already unlinked from the folder stop producing events.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

// The flag marks errors that mean a limit was reached, such as the number of watches or of open
// descriptors.
WatchError error_of(int err) { return {err, err == ENOSPC || err == EMFILE}; }

// The event of one inotify record; none for records that are not reported.
std::optional<WatchEvent> classify(const inotify_event& e, const std::filesystem::path& folder) {
  const bool dir = (e.mask & IN_ISDIR) != 0;
  // A record without a name is about the watched folder itself. The name is padded with null
  // bytes, so it is read up to the first one and not by e.len.
  const std::filesystem::path named = e.len > 0 ? folder / std::string(e.name) : folder;
  if (e.mask & IN_CREATE) return WatchEvent{WatchKind::create, dir ? WatchSubKind::folder : WatchSubKind::file, {named}};
  if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) return WatchEvent{WatchKind::modify, WatchSubKind::data, {named}};
  if (e.mask & IN_ATTRIB) return WatchEvent{WatchKind::modify, WatchSubKind::metadata, {named}};
  // Each half of a rename is reported by itself, under its own path; the two are not paired.
  if (e.mask & (IN_MOVED_FROM | IN_MOVED_TO)) return WatchEvent{WatchKind::modify, WatchSubKind::name, {named}};
  if (e.mask & IN_DELETE) return WatchEvent{WatchKind::remove, dir ? WatchSubKind::folder : WatchSubKind::file, {named}};
  if (e.mask & IN_DELETE_SELF) return WatchEvent{WatchKind::remove, WatchSubKind::folder, {folder}};
  if (e.mask & IN_MOVE_SELF) return WatchEvent{WatchKind::modify, WatchSubKind::name, {folder}};
  if (e.mask & IN_UNMOUNT) return WatchEvent{WatchKind::other, WatchSubKind::none, {folder}};
  return std::nullopt;  // IN_IGNORED follows our own unwatch or a reported removal
}

}  // namespace

std::expected<std::unique_ptr<FolderWatcher>, WatchError> FolderWatcher::create(WatchCallback callback) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(error_of(errno));
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(error_of(err));
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(fd, stop, std::move(callback)));
}

FolderWatcher::FolderWatcher(int inotify_fd, int stop_fd, WatchCallback callback)
    : fd_(inotify_fd), stop_fd_(stop_fd), callback_(std::move(callback)) {
  // Started in the constructor's body, when the mutex and maps that run() uses are already built.
  thread_ = std::thread([this] { run(); });
}

FolderWatcher::~FolderWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // The thread must have ended before the descriptors are closed, since it polls and reads them.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(stop_fd_);
}

std::expected<void, WatchError> FolderWatcher::watch(const std::filesystem::path& folder) {
  // Held over both the kernel call and the map updates, so the thread cannot look up a new
  // descriptor before its path is recorded.
  std::lock_guard lock(mutex_);
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
  if (wd < 0) return std::unexpected(error_of(errno));
  paths_[wd] = folder;
  watches_[folder] = wd;
  return {};
}

std::expected<void, WatchError> FolderWatcher::unwatch(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  auto it = watches_.find(folder);
  if (it == watches_.end()) return std::unexpected(WatchError{ENOENT, false});
  const int wd = it->second;
  watches_.erase(it);
  // Another path may name the same inode (the kernel hands out one descriptor per inode).
  bool shared = false;
  for (const auto& [p, w] : watches_) shared = shared || w == wd;
  if (shared) return {};
  // Records still queued for this descriptor then find no folder in run() and are dropped.
  paths_.erase(wd);
  if (::inotify_rm_watch(fd_, wd) != 0) return std::unexpected(error_of(errno));
  return {};
}

void FolderWatcher::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      callback_(WatchFailure{std::string("waiting for changes failed: ") + std::strerror(errno)});
      return;
    }
    // Stopping takes precedence over changes still waiting to be read.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      callback_(WatchFailure{std::string("reading changes failed: ") + std::strerror(errno)});
      return;
    }
    // Events are gathered under the lock but delivered after it is released, so the callback can
    // call watch() or unwatch() without deadlock.
    std::vector<std::variant<WatchEvent, WatchFailure>> out;
    {
      std::lock_guard lock(mutex_);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: the fixed part is followed by e->len bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // An overflow record belongs to no watch, so it must be handled before the lookup, which
        // would drop it.
        if (e->mask & IN_Q_OVERFLOW) {
          out.emplace_back(WatchFailure{"the change queue overflowed"});
          continue;
        }
        auto folder = paths_.find(e->wd);
        if (folder == paths_.end()) continue;
        if (auto event = classify(*e, folder->second)) out.emplace_back(std::move(*event));
        if (e->mask & IN_IGNORED) {
          // The kernel has ended this watch, so both maps forget it. The path is the key for the
          // first erase and lives in the entry removed by the second, so the order matters.
          watches_.erase(folder->second);
          paths_.erase(folder);
        }
      }
    }
    for (const auto& item : out) {
      // A panic in the callback must not end the program from the watcher's thread.
      (void)catch_panic([&] { callback_(item); });
    }
  }
}

}  // namespace avno::desktop::notes
