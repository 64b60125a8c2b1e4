// The asynchronous run time: a task pool for command tasks, a blocking pool for waiting work,
// timers, a fair one-permit semaphore and notifications. Tasks that wait for a permit are
// coroutines (task.h) and hold no thread while they wait.
//
// Both pools are elastic: a job runs on an idle thread or on a new one, so a task that waits
// for blocking work never starves the others, even on two cores. Idle threads end after a while. The global run time is never destroyed (threads may outlive main).
// Any thread may call anything here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "libs/log/panic.h"

namespace avno::shell {

class ElasticPool {
 public:
  ElasticPool(std::string thread_name, size_t max_threads);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues `job`. Jobs must catch their own panics (the helpers below do).
  void submit(std::function<void()> job);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// A blocking job that did not run to its end (it panicked); `message` is the panic's text.
struct BlockingTaskFailed {
  std::string message;
};

class Runtime {
 public:
  static Runtime& global();

  // Starts a detached task on the task pool; a panic inside is logged and ends the task only.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool and waits for it. A panic inside is reported as
  // BlockingTaskFailed so that callers answer their "*_thread" code.
  template <class F>
  auto run_blocking(F&& work) -> std::expected<std::invoke_result_t<F>, BlockingTaskFailed> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<std::expected<R, std::string>>>();
    auto future = promise->get_future();
    blocking_.submit([promise, work = std::forward<F>(work)]() mutable {
      promise->set_value(catch_panic(std::move(work)));
    });
    auto done = future.get();
    if (!done) return std::unexpected(BlockingTaskFailed{done.error()});
    if constexpr (std::is_void_v<R>) {
      return {};
    } else {
      return std::move(*done);
    }
  }

  // Runs `task` on the task pool once `delay` has passed.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  Runtime();
  struct Timers;
  ElasticPool tasks_;
  ElasticPool blocking_;
  std::shared_ptr<Timers> timers_;
};

// A semaphore with one permit, held through an RAII permit. Waiters are served in the order they
// began to wait: a release hands the permit to the oldest waiter, so a later caller never
// overtakes one already waiting. A task waits with `co_await semaphore.acquire_async()`, which
// holds no thread while it waits (the task resumes on the task pool); a plain thread may block
// in `acquire()` in the same queue. Own synchronisation.
class Semaphore {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Semaphore* owner_;
  };

  struct AsyncAcquire {
    Semaphore* owner;
    bool await_ready() noexcept { return false; }
    // False (go on at once) when the permit was free and nobody waited.
    bool await_suspend(std::coroutine_handle<> waiting);
    Permit await_resume() noexcept { return Permit(owner); }
  };

  // For a task: the permit once every earlier waiter has had it; the thread is not held.
  AsyncAcquire acquire_async() { return AsyncAcquire{this}; }
  // Blocks the calling thread for the permit, in the same queue.
  Permit acquire();
  // The permit when it is free and nobody waits, else nothing.
  std::optional<Permit> try_acquire();
  // How many wait for the permit now.
  size_t waiting();

 private:
  // Takes the permit (true) or queues `wake`, called once the permit is handed over (false).
  bool take_or_queue(std::function<void()> wake);
  void release();
  std::mutex mutex_;
  bool held_ = false;                         // guarded by mutex_
  std::deque<std::function<void()>> waiters_;  // guarded by mutex_; oldest first
};

// A notification: waiters wake when `notify_waiters` is called after they began to wait, or
// when a stored permit from `notify_one` is there. Own synchronisation.
class Notify {
 public:
  void notify_one();
  void notify_waiters();
  // Waits for a notification; false when `timeout` passed first.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;      // guarded by mutex_
  std::uint64_t round_ = 0;  // guarded by mutex_
};

}  // namespace avno::shell
