/*
 * Implements a cancel flag shared by all copies of a token, and a semaphore whose wait ends on a
 * permit or a cancel. The semaphore registers a wake callback with the token, since a cancel can't
 * otherwise reach its condition variable.
 */
#include "libs/assets/cancel_token.h"

#include <atomic>
#include <vector>

namespace avno::assets {

struct CancelToken::Shared {
  std::atomic<bool> flag{false};
  std::mutex mutex;  // guards waiters' wake-up, wakes and next_id
  std::condition_variable cv;
  std::map<std::uint64_t, std::function<void()>> wakes;
  std::uint64_t next_id = 1;
  std::recursive_mutex running;  // held while wake callbacks run, so removal can wait for them
};

CancelToken::CancelToken() : shared_(std::make_shared<Shared>()) {}

bool CancelToken::is_cancel_requested() const { return shared_->flag.load(std::memory_order_acquire); }

void CancelToken::request_cancel() const {
  if (shared_->flag.exchange(true, std::memory_order_acq_rel)) return;
  // Taken before the copy, so a concurrent remove_wake either erases its callback first or waits
  // until the callbacks have finished.
  std::lock_guard running(shared_->running);
  std::map<std::uint64_t, std::function<void()>> wakes;
  {
    // The flag is set before this lock, so a waiter that saw it clear is already waiting when
    // notified.
    std::lock_guard lock(shared_->mutex);
    wakes = shared_->wakes;
  }
  shared_->cv.notify_all();
  for (auto& [id, wake] : wakes) wake();
}

void CancelToken::wait_for_cancel() const {
  if (is_cancel_requested()) return;
  std::unique_lock lock(shared_->mutex);
  shared_->cv.wait(lock, [&] { return is_cancel_requested(); });
}

bool CancelToken::wait_for_cancel_for(std::chrono::milliseconds timeout) const {
  if (is_cancel_requested()) return true;
  std::unique_lock lock(shared_->mutex);
  return shared_->cv.wait_for(lock, timeout, [&] { return is_cancel_requested(); });
}

std::uint64_t CancelToken::add_wake(std::function<void()> wake) const {
  std::uint64_t id;
  {
    std::lock_guard lock(shared_->mutex);
    id = shared_->next_id++;
    shared_->wakes.emplace(id, wake);
  }
  // Checked after registering: a cancel that copied the map too early has already set the flag.
  if (is_cancel_requested()) wake();
  return id;
}

void CancelToken::remove_wake(std::uint64_t id) const {
  std::lock_guard running(shared_->running);
  std::lock_guard lock(shared_->mutex);
  shared_->wakes.erase(id);
}

Semaphore::Semaphore(std::size_t permits) : permits_(permits) {}

bool Semaphore::acquire(const CancelToken& cancel) {
  // The wake takes mutex_ so that a cancel between the test and the wait is never missed.
  auto id = cancel.add_wake([this] {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  });
  bool got = false;
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return cancel.is_cancel_requested() || permits_ > 0; });
    // Cancellation wins even when a permit is free, and the count stays unchanged.
    if (!cancel.is_cancel_requested()) {
      --permits_;
      got = true;
    }
  }
  // mutex_ must be released by now: removal may wait for the callback, which itself needs mutex_.
  cancel.remove_wake(id);
  return got;
}

bool Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (permits_ == 0) return false;
  --permits_;
  return true;
}

void Semaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++permits_;
  }
  // Waking a single waiter could pick a cancelled one, which leaves without the permit while
  // others sleep on.
  cv_.notify_all();
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

}  // namespace avno::assets
