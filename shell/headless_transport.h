// The headless transport (`avno --headless`): no window; the front end's calls arrive as JSON
// lines on standard input and answers, events and window operations leave as JSON lines on
// standard output. End of input is the last window closing.
// Threads: a reader thread reads standard input and posts each line to the event loop; output
// lines may be written from any thread and never interleave.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace avno::shell {

class HeadlessTransport : public Transport {
 public:
  // Called on the event-loop thread with each input line.
  using LineHandler = std::function<void(App&, HeadlessTransport&, std::string line)>;

  HeadlessTransport(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

  void set_line_handler(LineHandler handler) { handler_ = std::move(handler); }

  void start(App& app) override;
  std::expected<void, std::string> window_op(const std::string& label, WindowOp op) override;
  void emit(std::string_view event, std::string_view payload_json) override;

  // Writes one line (a line feed is added) and flushes it.
  void write_line(std::string_view line);

 private:
  std::FILE* in_;
  std::FILE* out_;
  App* app_ = nullptr;
  LineHandler handler_;
  std::mutex out_mutex_;  // guards writes to out_
};

}  // namespace avno::shell
