#include "shell/event_loop.h"

#include <glib.h>

#include <memory>

namespace avno::shell {

EventLoop::~EventLoop() {
  if (glib_loop_ != nullptr) g_main_loop_unref(static_cast<GMainLoop*>(glib_loop_));
}

void EventLoop::use_glib() {
  std::deque<std::function<void()>> early;
  {
    std::lock_guard guard(mutex_);
    glib_ = true;
    glib_loop_ = g_main_loop_new(nullptr, FALSE);
    early.swap(tasks_);
  }
  // Tasks posted before the switch keep their place in line.
  for (auto& task : early) post(std::move(task));
}

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    if (quitting_) return;
    if (!glib_) {
      tasks_.push_back(std::move(task));
    } else {
      // Always queued (never run on the spot, even from the loop's own thread); sources of one
      // priority run in the order they were added. The box belongs to the source.
      auto* boxed = new std::function<void()>(std::move(task));
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      return;
    }
  }
  wake_.notify_one();
}

int EventLoop::run() {
  bool glib = false;
  {
    std::lock_guard guard(mutex_);
    glib = glib_;
  }
  if (glib) {
    g_main_loop_run(static_cast<GMainLoop*>(glib_loop_));
    std::lock_guard guard(mutex_);
    return exit_code_;
  }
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
  if (glib_loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(glib_loop_));
  wake_.notify_one();
}

}  // namespace avno::shell
