// A value behind a mutex that counts as poisoned once a holder failed with a panic (an exception
// unwinding through the guard). A poisoned slot is never used again: `lock` refuses it.
// Own synchronisation.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace avno::llm {

template <class T>
class GuardedSlot {
 public:
  class Guard {
   public:
    Guard(GuardedSlot& slot, std::unique_lock<std::mutex> lock)
        : slot_(&slot), lock_(std::move(lock)), unwinding_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)),
          lock_(std::move(other.lock_)),
          unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (slot_ != nullptr && std::uncaught_exceptions() > unwinding_) slot_->poisoned_ = true;
    }
    T& operator*() { return slot_->value_; }
    T* operator->() { return &slot_->value_; }

   private:
    GuardedSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  // The locked value, or none when the slot is poisoned.
  std::optional<Guard> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  T value_{};              // guarded by mutex_
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace avno::llm
