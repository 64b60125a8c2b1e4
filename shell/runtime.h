// The asynchronous run time: a task pool for command tasks, a blocking pool for waiting work,
// timers, a one-permit semaphore and notifications.
//
// Both pools are elastic: a job runs on an idle thread or on a new one, so a task that waits
// (for a lock, a permit or blocking work) never starves the others, even on two cores. Idle
// threads end after a while. The global run time is never destroyed (threads may outlive main).
// Any thread may call anything here.
#pragma once

#include <chrono>
#include <condition_variable>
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

// A semaphore with one permit, held through an RAII permit. Own synchronisation.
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

  // Waits for the permit.
  Permit acquire();
  // The permit when it is free now, else nothing.
  std::optional<Permit> try_acquire();

 private:
  void release();
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;  // guarded by mutex_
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
