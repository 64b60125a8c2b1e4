#include "shell/runtime.h"

#include <mutex>
#include <thread>
#include <vector>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "shell/task.h"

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

// Waits until `semaphore` has `count` waiters (false when that has not happened within a minute,
// a bound for a hang, not a measure of speed).
bool wait_for_waiters(Semaphore& semaphore, size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (semaphore.waiting() < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

Task<void> take_in_turn(std::shared_ptr<Semaphore> semaphore, std::shared_ptr<std::mutex> lock,
                        std::shared_ptr<std::vector<int>> served, int number) {
  auto permit = co_await semaphore->acquire_async();
  std::lock_guard guard(*lock);
  served->push_back(number);
}

// Tasks queued behind a long holder get the permit in arrival order, a thread that blocks in
// the same queue included, and a caller that comes later never overtakes them. While they wait
// they hold no thread: a pool of two threads that started three of them still runs other work.
TEST(RuntimeTest, PermitWaitersAreServedInArrivalOrderAndHoldNoThread) {
  auto semaphore = std::make_shared<Semaphore>();
  auto lock = std::make_shared<std::mutex>();
  auto served = std::make_shared<std::vector<int>>();
  auto finished = std::make_shared<std::latch>(8);
  auto holder = std::make_optional(semaphore->acquire());
  ElasticPool pool("two-threads", 2);
  for (int number = 0; number < 8; ++number) {
    if (number == 3) {
      // A plain thread queued between the tasks keeps its place too.
      std::thread([semaphore, lock, served, finished] {
        { auto permit = semaphore->acquire(); std::lock_guard guard(*lock); served->push_back(3); }
        finished->count_down();
      }).detach();
    } else {
      pool.submit([=] {
        start<void>(take_in_turn(semaphore, lock, served, number), [finished](TaskOutcome<void>) { finished->count_down(); });
      });
    }
    ASSERT_TRUE(wait_for_waiters(*semaphore, static_cast<size_t>(number) + 1))
        << "waiter " << number << " never started: the waiting tasks held the pool's threads";
  }
  auto other_work = std::make_shared<std::promise<void>>();
  auto other_done = other_work->get_future();
  pool.submit([other_work] { other_work->set_value(); });
  EXPECT_EQ(other_done.wait_for(60s), std::future_status::ready) << "the waiting tasks held the pool's threads";
  EXPECT_FALSE(semaphore->try_acquire().has_value());  // a later caller does not overtake the queue

  holder.reset();
  finished->wait();
  EXPECT_EQ(*served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(semaphore->waiting(), 0u);
  EXPECT_TRUE(semaphore->try_acquire().has_value());
}

// A release hands the permit to the waiter it wakes: a caller that comes between the release and
// the woken waiter's start finds it taken, so there is never more than one holder.
TEST(RuntimeTest, AReleasedPermitPassesToItsWaiterWithNobodyBetween) {
  auto semaphore = std::make_shared<Semaphore>();
  auto holder = std::make_optional(semaphore->acquire());
  auto go_on = std::make_shared<std::promise<void>>();
  auto waiter_took = std::make_shared<std::promise<void>>();
  auto took = waiter_took->get_future();
  std::thread waiter([semaphore, go_on, waiter_took] {
    auto permit = semaphore->acquire();
    waiter_took->set_value();
    go_on->get_future().wait();
  });
  ASSERT_TRUE(wait_for_waiters(*semaphore, 1));
  holder.reset();
  EXPECT_FALSE(semaphore->try_acquire().has_value()) << "a caller took the permit handed to the waiter";
  ASSERT_EQ(took.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(semaphore->try_acquire().has_value()) << "two holders";
  go_on->set_value();
  waiter.join();
  EXPECT_TRUE(semaphore->try_acquire().has_value());
}

TEST(RuntimeTest, TaskValuesAndPanicsReachTheirAwaiter) {
  auto inner = []() -> Task<int> { co_return 41; };
  auto outer = [&]() -> Task<int> { co_return co_await inner() + 1; };
  EXPECT_EQ(block_on(outer()), 42);
  auto failing = []() -> Task<int> {
    panic("no answer");
    co_return 0;
  };
  std::optional<std::string> text;
  start<int>(failing(), [&](TaskOutcome<int> outcome) {
    ASSERT_FALSE(outcome);
    text = panic_payload_text(outcome.error());
  });
  EXPECT_EQ(text, "no answer");
  // A `done` that fails (its answer could not be sent) is logged; the program goes on.
  bool reached = false;
  start<int>(ready(1), [&](TaskOutcome<int>) {
    reached = true;
    panic("the answer could not be sent");
  });
  EXPECT_TRUE(reached);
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
