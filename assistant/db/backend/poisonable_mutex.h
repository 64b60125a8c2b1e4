// A mutex that remembers when an exception unwound through one of its holders ("poisoned"), so
// that later users can refuse to touch state that may be half-changed. Poisoning is permanent.
// Thread-safe; the guard belongs to the thread that took it.
#pragma once

#include <exception>
#include <mutex>

namespace avno::db {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_)
        owner_->poisoned_ = true;
    }
    // True when an earlier holder left by an exception.
    bool poisoned() const { return owner_->poisoned_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Waits for the lock, with no time limit.
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace avno::db
