/*
 * Opens a path without following a link in its last part, then asks the kernel where the
 * descriptor really leads and closes it on a mismatch. The two public functions differ only in the
 * path and flags they pass on.
 */
#include "shell/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace avno::shell {
namespace {

bool leads_to(int fd, const std::filesystem::path& expected) {
  std::error_code ec;
  // A file deleted since the open reads back with " (deleted)" appended, so it fails the
  // comparison too.
  const auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return !ec && real == expected;
}

std::expected<int, int> checked_open(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  if (!leads_to(fd, path)) {
    ::close(fd);
    return std::unexpected(ELOOP);
  }
  return fd;
}

}  // namespace

std::expected<int, int> open_resolved(const std::filesystem::path& resolved, int flags, mode_t mode) {
  return checked_open(resolved, flags, mode);
}

std::expected<int, int> open_resolved_parent(const std::filesystem::path& resolved) {
  return checked_open(resolved.parent_path(), O_RDONLY | O_DIRECTORY, 0);
}

}  // namespace avno::shell
