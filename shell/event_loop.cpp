#include "shell/event_loop.h"

namespace avno::shell {

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    if (quitting_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

int EventLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock guard(mutex_);
      wake_.wait(guard, [&] { return quitting_ || !tasks_.empty(); });
      if (quitting_) {
        tasks_.clear();
        return exit_code_;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void EventLoop::quit(int code) {
  {
    std::lock_guard guard(mutex_);
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
  }
  wake_.notify_one();
}

}  // namespace avno::shell
