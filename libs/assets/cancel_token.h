// Cooperative cancellation of downloads, and the permits that order installs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace avno::assets {

// A shared stop flag with a notifier. Clones share one state; the flag moves from clear to set
// once. Own synchronisation: every member may be called from any thread.
class CancelToken {
 public:
  // A fresh token with the flag clear (`new_cancel_token`).
  CancelToken();

  // The flag (`is_cancel_requested`); an atomic load.
  bool is_cancel_requested() const;

  // Sets the flag; only the call that changes it wakes the waiters and runs the wake callbacks.
  void request_cancel() const;

  // Blocks until the flag is set (`wait_for_cancel`); returns at once when it already is.
  void wait_for_cancel() const;

  // Waits until the flag is set or `timeout` passes; true when it is set.
  bool wait_for_cancel_for(std::chrono::milliseconds timeout) const;

  // Registers `wake`, called once on the thread that requests cancellation (or at once when the
  // flag is already set). The returned id removes it again; removal waits for a running callback.
  std::uint64_t add_wake(std::function<void()> wake) const;
  void remove_wake(std::uint64_t id) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

inline CancelToken new_cancel_token() { return CancelToken(); }

// A counting semaphore whose waits race against a CancelToken. Own synchronisation.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  // Takes one permit; false when `cancel` was set first (no permit taken).
  bool acquire(const CancelToken& cancel);
  // Takes one permit without waiting; false when none is free.
  bool try_acquire();
  void release();
  std::size_t available() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t permits_;  // guarded by mutex_
};

// Holds one permit and gives it back when destroyed.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  explicit SemaphorePermit(std::shared_ptr<Semaphore> sem) : sem_(std::move(sem)) {}
  SemaphorePermit(SemaphorePermit&& o) noexcept : sem_(std::move(o.sem_)) {}
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept {
    if (this != &o) { reset(); sem_ = std::move(o.sem_); }
    return *this;
  }
  ~SemaphorePermit() { reset(); }
  void reset() { if (sem_) { sem_->release(); sem_.reset(); } }

 private:
  std::shared_ptr<Semaphore> sem_;
};

}  // namespace avno::assets
