// The single-instance lock of one run environment: the file "instance.lock" in that
// environment's instance folder (PathService::instance_dir), held with flock. The running
// instance holds its own for its whole life; another environment's run takes it only for a
// moment, to clear that environment's private temporary folder while no run there uses it.
// Move-only; any thread.
#pragma once

#include <expected>
#include <filesystem>

namespace avno::shell {

enum class InstanceLockRefusal {
  not_private,     // the instance folder is a link or someone else's, or cannot be made
  cannot_open,     // the lock file cannot be opened or created
  held_elsewhere,  // another open lock file holds it: a run of that environment
};

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

  // Holds the lock until the process ends.
  void keep_for_process_life() { fd_ = -1; }

 private:
  friend std::expected<InstanceLock, InstanceLockRefusal> take_instance_lock(const std::filesystem::path&);
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Makes `instance_dir` a private folder (0700) if needed and takes its lock without waiting.
std::expected<InstanceLock, InstanceLockRefusal> take_instance_lock(const std::filesystem::path& instance_dir);

}  // namespace avno::shell
