#include "shell/runtime.h"

#include <atomic>
#include <latch>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, BlockingWorkAnswersOrReportsItsPanic) {
  auto& rt = Runtime::global();
  EXPECT_EQ(rt.run_blocking([] { return 7; }).value(), 7);
  auto failed = rt.run_blocking([]() -> int { panic("disk gone"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "disk gone");
}

TEST(RuntimeTest, WaitingTasksDoNotStarveOthers) {
  // Many tasks wait for the one permit while its holder needs yet another task to finish: with
  // a fixed pool the size of the cores this would never end. The shared objects are owned by
  // the tasks too, since a task may still be leaving them after the test has moved on.
  auto& rt = Runtime::global();
  auto semaphore = std::make_shared<Semaphore>();
  auto permit = std::make_optional(semaphore->acquire());
  constexpr int kWaiters = 64;
  auto waiters_done = std::make_shared<std::latch>(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    rt.spawn([semaphore, waiters_done] {
      { auto p = semaphore->acquire(); }  // released before this task reports
      waiters_done->count_down();
    });
  }
  auto helper_ran = std::make_shared<std::promise<void>>();
  auto helper_done = helper_ran->get_future();
  rt.spawn([&rt, helper_ran] { rt.run_blocking([helper_ran] { helper_ran->set_value(); }); });
  ASSERT_EQ(helper_done.wait_for(10s), std::future_status::ready);
  permit.reset();
  waiters_done->wait();
  EXPECT_TRUE(semaphore->try_acquire().has_value());
}

TEST(RuntimeTest, TimersAndNotifications) {
  auto& rt = Runtime::global();
  Notify fired;
  const auto start = std::chrono::steady_clock::now();
  rt.after(30ms, [&] { fired.notify_one(); });
  ASSERT_TRUE(fired.wait_for(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  Notify never;
  EXPECT_FALSE(never.wait_for(1ms));
  Notify stored;
  stored.notify_one();  // kept until someone waits
  EXPECT_TRUE(stored.wait_for(1ms));
}

}  // namespace
}  // namespace avno::shell
