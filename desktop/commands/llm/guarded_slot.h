// A value behind a mutex that remembers a panic: when a holder's scope is left by an exception the
// slot is marked poisoned, and later `lock()` calls refuse it. Own synchronisation; any thread.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace avno::desktop::llm {

struct Poisoned {};

template <class T>
class GuardedSlot {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class GuardedSlot;
    explicit Guard(GuardedSlot* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    GuardedSlot* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The locked value, or Poisoned when an earlier holder left by an exception.
  std::expected<Guard, Poisoned> lock() {
    Guard guard(this);
    if (poisoned_) return std::unexpected(Poisoned{});
    return guard;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};              // guarded by mutex_
};

}  // namespace avno::desktop::llm
