// Cooperative cancellation: a shared flag that long loops test. Copies share one flag.
// Any thread.
#pragma once

#include <atomic>
#include <memory>

namespace avno::sync {

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace avno::sync
