#pragma once
// The data-parallel pool that decodes grid tiles, its task scope and the channel that carries
// results back: a fixed set of threads with one FIFO queue, a scope that waits for every task
// it spawned, and an unbounded multi-producer channel whose receive reports the disconnect once
// every sender is gone. Grid decoding needs only these three plain semantics, so a small pool
// of our own serves instead of a general task-stealing library. Own synchronisation throughout;
// any thread may call anything here.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace avno::heic {

class DataParallelPool {
 public:
  // `threads` workers, at least 1. The destructor runs what is queued, then joins.
  explicit DataParallelPool(std::size_t threads);
  ~DataParallelPool();
  DataParallelPool(const DataParallelPool&) = delete;
  DataParallelPool& operator=(const DataParallelPool&) = delete;

  std::size_t thread_count() const { return threads_.size(); }

  // Runs `body` on the calling thread with this pool as the thread's pool (see current_pool).
  template <class F>
  decltype(auto) install(F&& body) {
    struct Restore {
      DataParallelPool* previous;
      ~Restore() { DataParallelPool::installed_ = previous; }
    } restore{std::exchange(installed_, this)};
    return std::forward<F>(body)();
  }

  // Queues `job` for one worker. The job must not throw (PoolScope::spawn guarantees it).
  void submit(std::function<void()> job);

  // One worker per hardware thread, made on first use and never destroyed.
  static DataParallelPool& process_wide();

  // True on a worker thread of any pool.
  static bool on_worker_thread() { return worker_; }

 private:
  friend DataParallelPool& current_pool();
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;        // constant after construction
  static thread_local DataParallelPool* installed_;
  static thread_local bool worker_;
};

// The pool that the calling thread belongs to or runs `install` of, else the process-wide one.
// Work that waits for its own tasks (a grid decode) must not run on a worker of that pool.
DataParallelPool& current_pool();

// Tasks spawned onto a pool; `wait` (and the destructor) returns once all of them have ended.
// A fault that escapes a task is kept, the first one is rethrown by `wait`.
class PoolScope {
 public:
  explicit PoolScope(DataParallelPool& pool) : pool_(pool), state_(std::make_shared<State>()) {}
  ~PoolScope() { block_until_done(); }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

  template <class F>
  void spawn(F&& task) {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    struct Uncount {
      State* state;
      ~Uncount() {
        if (state == nullptr) return;
        std::lock_guard lock(state->mutex);
        --state->running;
      }
    } uncount{state_.get()};  // only if the job never reaches the queue
    pool_.submit([state = state_, task = std::forward<F>(task)]() mutable {
      std::exception_ptr fault;
      try {
        task();
      } catch (...) {
        fault = std::current_exception();
      }
      std::lock_guard lock(state->mutex);
      if (fault && !state->fault) state->fault = fault;
      if (--state->running == 0) state->done.notify_all();
    });
    uncount.state = nullptr;
  }

  void wait() {
    block_until_done();
    std::lock_guard lock(state_->mutex);
    if (state_->fault) std::rethrow_exception(std::exchange(state_->fault, nullptr));
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;    // guarded by mutex
    std::exception_ptr fault;   // guarded by mutex
  };
  void block_until_done() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [this] { return state_->running == 0; });
  }
  DataParallelPool& pool_;
  std::shared_ptr<State> state_;
};

// Runs `body(scope)` on the calling thread inside a scope of `pool`; whether the body returns
// or throws, every spawned task has ended before this returns or rethrows.
template <class F>
decltype(auto) run_in_pool_scope(DataParallelPool& pool, F&& body) {
  PoolScope scope(pool);
  struct WaitOnUnwind {
    PoolScope& scope;
    ~WaitOnUnwind() noexcept(false) {
      if (std::uncaught_exceptions() == 0) scope.wait();
    }
  };
  WaitOnUnwind waiter{scope};
  return std::forward<F>(body)(scope);
}

// Runs body(k) once for every k in [0, count): on the calling thread and, at the same time, on up
// to count - 1 tasks of current_pool(); returns once every call has ended. Indices are claimed in
// increasing order by whichever thread is free, so a body may wait for one with a smaller index
// (it has started already), and a task that starts late only finds less to do. On a pool worker
// (a grid tile's decode) everything runs on the calling thread: pictures that are decoded side by
// side are parallel already, and a worker must not wait for tasks queued behind it.
template <class F>
void parallel_for(std::size_t count, F&& body) {
  std::atomic<std::size_t> next{0};
  auto claim = [&next, &body, count] {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(k);
  };
  DataParallelPool* pool = count > 1 && !DataParallelPool::on_worker_thread() ? &current_pool() : nullptr;
  if (pool == nullptr || pool->thread_count() < 2) return claim();
  run_in_pool_scope(*pool, [&](PoolScope& scope) {
    const std::size_t helpers = std::min(count, pool->thread_count()) - 1;
    for (std::size_t i = 0; i < helpers; ++i) scope.spawn(claim);
    claim();
  });
}

// An unbounded multi-producer, single-consumer channel.
template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;       // guarded by mutex
    std::size_t senders = 0;   // guarded by mutex
    bool receiving = true;     // guarded by mutex
  };

 public:
  // A sending end; a copy is a clone. Sending after the receiver is gone drops the value.
  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) { add(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->arrived.notify_all();
    }
    void send(T value) const {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiving) return;
      state_->queue.push_back(std::move(value));
      state_->arrived.notify_one();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { add(); }
    void add() {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::deque<T> dropped;
      std::lock_guard lock(state_->mutex);
      state_->receiving = false;
      dropped.swap(state_->queue);
    }
    // A waiting value, or none when nothing is waiting.
    std::optional<T> try_recv() {
      std::lock_guard lock(state_->mutex);
      return pop();
    }
    // Blocks for a value; none once every sender is gone and nothing is left.
    std::optional<T> recv() {
      std::unique_lock lock(state_->mutex);
      state_->arrived.wait(lock, [this] { return !state_->queue.empty() || state_->senders == 0; });
      return pop();
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::optional<T> pop() {
      if (state_->queue.empty()) return std::nullopt;
      std::optional<T> v(std::move(state_->queue.front()));
      state_->queue.pop_front();
      return v;
    }
    std::shared_ptr<State> state_;
  };

  // The receiving end and the first sending end.
  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace avno::heic
