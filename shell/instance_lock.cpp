/*
 * Holds an exclusive lock on a file in a private folder for as long as the returned object keeps
 * its descriptor open.
 */
#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "shell/paths.h"

namespace avno::shell {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<InstanceLock, InstanceLockRefusal> take_instance_lock(const std::filesystem::path& instance_dir) {
  if (!make_private_folder(instance_dir)) return std::unexpected(InstanceLockRefusal::not_private);
  const auto path = instance_dir / "instance.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(InstanceLockRefusal::cannot_open);
  // Fails at once instead of waiting for the holder. Closing the descriptor ends the lock, so the
  // file itself may stay behind.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected(InstanceLockRefusal::held_elsewhere);
  }
  return InstanceLock(fd);
}

}  // namespace avno::shell
