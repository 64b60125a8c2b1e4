// A mutex around a value that remembers a panic: when a holder's scope is left by an exception,
// the mutex is marked poisoned and later `lock()` calls report it, while `lock_ignoring_poison()`
// still hands out the value (for clean-up paths that must go on regardless).
// Own synchronisation; any thread.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace avno::sync {

struct Poisoned {};

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  // The guard, or Poisoned when an earlier holder left by an exception.
  std::expected<Guard, Poisoned> lock() {
    Guard guard(this);
    if (poisoned_) return std::unexpected(Poisoned{});
    return guard;
  }

  Guard lock_ignoring_poison() { return Guard(this); }

  bool is_poisoned() {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;                // guarded by mutex_
};

}  // namespace avno::sync
