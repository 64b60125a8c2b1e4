/*
 * Workers sleep on one condition variable over a shared FIFO queue and run each job with the lock
 * released, while two thread-locals tell code inside a job which pool it runs on.
 */
#include "heic-decoder/lib/tile_pool.h"

#include <algorithm>

namespace avno::heic {

thread_local DataParallelPool* DataParallelPool::installed_ = nullptr;
thread_local bool DataParallelPool::worker_ = false;

DataParallelPool::DataParallelPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

DataParallelPool::~DataParallelPool() {
  {
    // Setting the flag under the mutex keeps a worker from missing the wake-up between testing its
    // predicate and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DataParallelPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void DataParallelPool::work() {
  installed_ = this;
  worker_ = true;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tests the queue, not `stopping_`: with three jobs left at shutdown, all three still run
      // before the workers exit.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so a job may itself call `submit`; an escaping exception would terminate the
    // process.
    job();
  }
}

DataParallelPool& DataParallelPool::process_wide() {
  // Never destroyed: workers may still be parked when static destructors run.
  static DataParallelPool* pool = new DataParallelPool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

DataParallelPool& current_pool() {
  return DataParallelPool::installed_ != nullptr ? *DataParallelPool::installed_ : DataParallelPool::process_wide();
}

}  // namespace avno::heic
