// Command tasks that can wait without holding a thread: `Task<T>` is a lazy coroutine whose body
// runs when it is awaited or started. A task that waits (for a permit, see Semaphore in
// runtime.h) is suspended and its thread goes back to the pool; it resumes on the task pool.
//
// A task is owned by one holder and run once: `co_await` it inside another task, `start` it with
// a callback (the dispatcher), `spawn_task` it detached, or `block_on` it from a plain thread
// (tests and tools). An exception inside a task is kept and rethrown where it is awaited; the
// callback of `start` gets it as an exception pointer. Any thread.
#pragma once

#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace avno::shell {

template <class T>
class Task;

namespace task_detail {

template <class T>
struct ValueSlot {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() { return std::move(*value); }
};

template <>
struct ValueSlot<void> {
  void return_void() {}
  void take() {}
};

template <class T>
struct Promise : ValueSlot<T> {
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;

  Task<T> get_return_object();
  std::suspend_always initial_suspend() noexcept { return {}; }
  auto final_suspend() noexcept {
    struct Resume {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
        return self.promise().continuation;
      }
      void await_resume() noexcept {}
    };
    return Resume{};
  }
  void unhandled_exception() { error = std::current_exception(); }
};

// The frame of a started task: runs on until its end and then frees itself.
struct Detached {
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }  // the driver below lets nothing escape
  };
};

}  // namespace task_detail

// What a started task ended with: its value, or the exception that left it.
template <class T>
using TaskOutcome = std::expected<std::conditional_t<std::is_void_v<T>, std::monostate, T>, std::exception_ptr>;

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = task_detail::Promise<T>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Awaiting runs the task; the awaiter resumes with its value (or its exception) once it ends.
  auto operator co_await() && noexcept {
    struct Awaiter : Start {
      T await_resume() {
        if (this->handle.promise().error) std::rethrow_exception(this->handle.promise().error);
        return this->handle.promise().take();
      }
    };
    return Awaiter{{handle_}};
  }

  // The same, but resumes with the outcome instead of rethrowing.
  auto outcome() && noexcept {
    struct Awaiter : Start {
      TaskOutcome<T> await_resume() {
        if (this->handle.promise().error) return std::unexpected(this->handle.promise().error);
        if constexpr (std::is_void_v<T>) {
          return std::monostate{};
        } else {
          return this->handle.promise().take();
        }
      }
    };
    return Awaiter{{handle_}};
  }

 private:
  friend promise_type;
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  // Both awaiters: run the task now and come back to the awaiting one when it ends.
  struct Start {
    std::coroutine_handle<promise_type> handle;
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiting) noexcept {
      handle.promise().continuation = waiting;
      return handle;
    }
  };
  std::coroutine_handle<promise_type> handle_;
};

template <class T>
Task<T> task_detail::Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise>::from_promise(*this));
}

namespace task_detail {
// Logs a panic that left a task's `done`.
void log_done_panic(std::exception_ptr error) noexcept;

template <class T, class Done>
Detached drive(Task<T> task, Done done) {
  auto outcome = co_await std::move(task).outcome();
  // A failing `done` (an answer that could not be sent) is logged like a spawned task's panic;
  // it must not end the program.
  try {
    done(std::move(outcome));
  } catch (...) {
    log_done_panic(std::current_exception());
  }
}
}  // namespace task_detail

// Runs `task` on the calling thread up to its first wait and returns; `done` gets the outcome
// when the task ends, on whichever thread it ended. A task that never waits has ended (and
// `done` has run) before `start` returns.
template <class T>
void start(Task<T> task, std::function<void(TaskOutcome<T>)> done) {
  task_detail::drive(std::move(task), std::move(done));
}

// An already finished task holding `value`.
template <class T>
Task<T> ready(T value) {
  co_return value;
}

// Starts `task` detached on the task pool; a panic that ends it is logged like a spawned task's.
void spawn_task(Task<void> task);

// Runs `task` to its end, blocking the calling thread (not for command tasks, whose waits must
// not hold a thread); rethrows its exception.
template <class T>
T block_on(Task<T> task) {
  // Shared with the callback, which may still be leaving set_value when this thread goes on.
  auto finished = std::make_shared<std::promise<TaskOutcome<T>>>();
  auto future = finished->get_future();
  start<T>(std::move(task), [finished](TaskOutcome<T> outcome) { finished->set_value(std::move(outcome)); });
  auto outcome = future.get();
  if (!outcome) std::rethrow_exception(outcome.error());
  if constexpr (!std::is_void_v<T>) return std::move(*outcome);
}

}  // namespace avno::shell
