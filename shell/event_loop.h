// The main thread's event loop: closures posted from any thread run in order on the thread that
// called `run()`. With a window it is GLib's main loop (the toolkit's own), else a small queue.
// Own synchronisation.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace avno::shell {

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Runs the loop on GLib's default main context from now on; call before `run`.
  void use_glib();

  // Queues `task`; it runs on the loop's thread. Tasks posted after the loop ended are dropped.
  void post(std::function<void()> task);
  // Runs tasks until `quit` is called; returns the exit code given to `quit`.
  int run();
  // Ends the loop after the task that is running now. The first code wins.
  void quit(int code);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool quitting_ = false;                     // guarded by mutex_
  int exit_code_ = 0;                         // guarded by mutex_
  bool glib_ = false;                         // guarded by mutex_; set once before run
  void* glib_loop_ = nullptr;                 // the GMainLoop while running
};

}  // namespace avno::shell
