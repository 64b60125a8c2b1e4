/*
 * Jobs run on detached threads that share one locked queue per pool. Timers wait in a map sorted
 * by due time, and one thread hands those that are due to the task pool. The semaphore keeps its
 * waiters as callbacks: a blocked thread queues one that fulfils a promise, a coroutine one that
 * spawns its resumption, and a release calls the oldest.
 */
#include "shell/runtime.h"

#include <deque>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "libs/log/backend_log.h"
#include "shell/task.h"

namespace avno::shell {

// Each pool thread shares ownership of this, so it can finish its work after the ElasticPool is
// gone.
struct ElasticPool::Shared {
  std::string name;
  size_t max_threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;  // guarded by mutex
  size_t threads = 0;                      // guarded by mutex
  size_t idle = 0;                         // guarded by mutex
  bool stopping = false;                   // guarded by mutex
};

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(10);

void pool_thread(std::shared_ptr<ElasticPool::Shared> s) {
  set_thread_name(s->name);
  std::unique_lock guard(s->mutex);
  for (;;) {
    ++s->idle;
    const bool woke = s->wake.wait_for(guard, kIdleTimeout, [&] { return s->stopping || !s->jobs.empty(); });
    --s->idle;
    // Jobs still queued at a stop are run first; the thread ends only with an empty queue.
    if (s->jobs.empty() && (!woke || s->stopping)) break;
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    guard.unlock();
    job();
    guard.lock();
  }
  --s->threads;
}

}  // namespace

ElasticPool::ElasticPool(std::string thread_name, size_t max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(thread_name);
  shared_->max_threads = max_threads;
}

ElasticPool::~ElasticPool() {
  std::lock_guard guard(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

void ElasticPool::submit(std::function<void()> job) {
  std::lock_guard guard(shared_->mutex);
  shared_->jobs.push_back(std::move(job));
  // A notified thread counts as idle until it has the lock again, so idle is compared with the
  // whole queue. With one idle thread and two quick submits, the first sees 1 >= 1 and notifies,
  // the second may see 1 < 2 and start a thread.
  if (shared_->idle >= shared_->jobs.size() || shared_->threads >= shared_->max_threads) {
    shared_->wake.notify_one();
    return;
  }
  ++shared_->threads;
  std::thread(pool_thread, shared_).detach();
}

struct Runtime::Timers {
  std::mutex mutex;
  std::condition_variable wake;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;  // guarded by mutex
};

Runtime::Runtime()
    : tasks_("task", 1024), blocking_("blocking", 1024), timers_(std::make_shared<Timers>()) {
  std::thread([timers = timers_, this] {
    set_thread_name("timer");
    std::unique_lock guard(timers->mutex);
    for (;;) {
      if (timers->due.empty()) {
        timers->wake.wait(guard);
        continue;
      }
      const auto first = timers->due.begin()->first;
      // An early wake may mean that an earlier timer was added, so the front is read again. After
      // a timeout the front can be taken even if it is new, as it is due no later than `first`.
      if (timers->wake.wait_until(guard, first) == std::cv_status::no_timeout &&
          std::chrono::steady_clock::now() < first) {
        continue;
      }
      auto task = std::move(timers->due.begin()->second);
      timers->due.erase(timers->due.begin());
      guard.unlock();
      spawn(std::move(task));
      guard.lock();
    }
  }).detach();
}

Runtime& Runtime::global() {
  static Runtime* runtime = new Runtime();  // never destroyed: detached threads use it to the end
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
  tasks_.submit([task = std::move(task)]() mutable {
    if (auto done = catch_panic(std::move(task)); !done) {
      log::write_backend_log("App", fmt::format("task ended by a panic: {}", done.error()));
    }
  });
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard guard(timers_->mutex);
    timers_->due.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  timers_->wake.notify_one();
}

// Check and queueing share one lock, so no release can fall between them and leave a waiter
// unwoken.
bool Semaphore::take_or_queue(std::function<void()> wake) {
  std::lock_guard guard(mutex_);
  if (!held_) {
    held_ = true;
    return true;
  }
  waiters_.push_back(std::move(wake));
  return false;
}

bool Semaphore::AsyncAcquire::await_suspend(std::coroutine_handle<> waiting) {
  // The wake may resume the coroutine on another thread before this returns, so the awaiter must
  // not be touched after queueing.
  return !owner->take_or_queue([waiting] { Runtime::global().spawn([waiting] { waiting.resume(); }); });
}

Semaphore::Permit Semaphore::acquire() {
  // Shared with the wake-up, which may still be leaving set_value when this thread goes on.
  auto turn = std::make_shared<std::promise<void>>();
  auto handed = turn->get_future();
  if (!take_or_queue([turn] { turn->set_value(); })) handed.wait();
  return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard guard(mutex_);
  // Not held implies an empty queue, as release clears held_ only when nobody waits.
  if (held_) return std::nullopt;
  held_ = true;
  return Permit(this);
}

size_t Semaphore::waiting() {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

void Semaphore::release() {
  std::function<void()> next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The permit passes straight to the oldest waiter: it stays held, so nobody barges in.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Called without the lock, so the woken waiter can use the semaphore at once.
  next();
}

void task_detail::log_done_panic(std::exception_ptr error) noexcept {
  log::write_backend_log("App", "the end of a task ended by a panic: " + caught_panic_text(error));
}

void spawn_task(Task<void> task) {
  // The coroutine may suspend and end after spawn's own catch has returned, so its panic is taken
  // from the outcome.
  Runtime::global().spawn([task = std::make_shared<Task<void>>(std::move(task))]() mutable {
    start<void>(std::move(*task), [](TaskOutcome<void> outcome) {
      if (!outcome) log::write_backend_log("App", "task ended by a panic: " + caught_panic_text(outcome.error()));
    });
  });
}

void Notify::notify_one() {
  {
    std::lock_guard guard(mutex_);
    // A flag, not a count: two calls before a wait let only one wait through.
    permit_ = true;
  }
  cv_.notify_one();
}

void Notify::notify_waiters() {
  {
    std::lock_guard guard(mutex_);
    ++round_;
  }
  cv_.notify_all();
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock guard(mutex_);
  // A waiter that starts at round 4 wakes when it becomes 5; one that starts afterwards reads 5
  // and keeps waiting.
  const auto round = round_;
  const bool woke = cv_.wait_for(guard, timeout, [&] { return permit_ || round_ != round; });
  if (woke && permit_) permit_ = false;
  return woke;
}

}  // namespace avno::shell
