/*
 * Checks that an exception poisons the mutex while a normal release does not.
 */
#include "libs/sync/poison_mutex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace avno::sync {
namespace {

TEST(PoisonMutexTest, ExceptionWhileHeldPoisonsLaterLocks) {
  PoisonMutex<int> m(1);
  { **m.lock() = 2; }
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto guard = m.lock();
    // Unwinding destroys `guard`, which then sees one more uncaught exception than at its
    // creation.
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.lock().has_value());
  EXPECT_EQ(*m.lock_ignoring_poison(), 2);
}

}  // namespace
}  // namespace avno::sync
