/*
 * Wraps POSIX file calls so that a failure comes back as a value holding the OS error. Descriptors
 * live in a small owning class, so early returns close them. Flushing a file and flushing its name
 * are separate steps: write_new_file_synced syncs the bytes, and the two renames sync the target's
 * folder afterwards. No state is shared between calls.
 */
#include "assistant/notes/notes_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace avno::assistant::notes::fs {
namespace {

// Reads errno, so it must run before another call can change it; in a return statement it runs
// before the Fd destructor's close.
std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A bare name such as "a.md" has an empty parent, which open would refuse, so it becomes the
// current folder.
Path parent_or_dot(const Path& p) {
  Path parent = p.parent_path();
  return parent.empty() ? Path(".") : parent;
}

}  // namespace

FsResult<struct stat> status_no_follow(const Path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return st;
}

FsResult<bool> exists_no_follow(const Path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Only ENOENT means absent. A path that runs through a plain file gives ENOTDIR and stays an
  // error.
  if (errno == ENOENT) return false;
  return std::unexpected(last_error());
}

FsResult<void> create_private_dirs(const Path& path) {
  Path so_far;
  for (const auto& part : path) {
    so_far /= part;
    if (part == so_far.root_path() || part.empty()) continue;
    // Trying mkdir first and looking closer only on EEXIST lets another process create the same
    // folder meanwhile.
    if (::mkdir(so_far.c_str(), kPrivateFolderMode) == 0) continue;
    if (errno != EEXIST) return std::unexpected(last_error());
    struct stat st {};
    // stat follows links, so a link to a folder passes as a component.
    if (::stat(so_far.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

FsResult<void> write_new_file_synced(const Path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // write may take fewer bytes than asked: after 4 of 10, the next call starts at offset 4 and
    // asks for 6.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  // release comes first so that the destructor can't close the same number again, and close's own
  // error still reaches the caller.
  if (::close(fd.release()) != 0) return std::unexpected(last_error());
  return {};
}

FsResult<void> sync_folder(const Path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

FsResult<void> rename_durable(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  // The rename has already happened here, so an error from the sync doesn't mean that the old name
  // is back.
  return sync_folder(parent_or_dot(to));
}

FsResult<void> rename_no_replace(const Path& from, const Path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(last_error());
  }
  return sync_folder(parent_or_dot(to));
}

FsResult<void> remove_entry(const Path& path) {
  auto st = status_no_follow(path);
  if (!st) return std::unexpected(st.error());
  std::error_code ec;
  if (is_real_dir(*st)) {
    std::filesystem::remove_all(path, ec);  // never follows links inside
  } else {
    std::filesystem::remove(path, ec);
  }
  if (ec) return std::unexpected(ec);
  return {};
}

FsResult<std::string> read_regular_file(const Path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string out;
  // The reported size is only a hint for the allocation; the loop applies the limit to the bytes
  // that really arrive.
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return out;
    // With a limit of 10, a 10-byte file passes and an 11-byte one fails before the excess is
    // appended.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::int64_t> unix_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), 1000, &ms)) return std::nullopt;
  // 1 s and 999999999 ns give 1000 + 999 = 1999: the rest is cut, not rounded.
  if (__builtin_add_overflow(ms, static_cast<std::int64_t>(t.tv_nsec / 1000000), &ms)) return std::nullopt;
  return ms;
}

}  // namespace avno::assistant::notes::fs
