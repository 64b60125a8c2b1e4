// The headless transport (`avno --headless`): no window; the front end's calls arrive as JSON
// lines on standard input and answers, events and window operations leave as JSON lines on
// standard output. End of input is the last window closing.
// Threads: a reader thread reads standard input and posts each line to the event loop; output
// lines may be written from any thread and never interleave.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace avno::shell {

class HeadlessTransport : public Transport {
 public:
  HeadlessTransport(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

  void start(App& app) override;
  std::expected<void, std::string> window_op(const std::string& label, WindowOp op) override;
  void emit(std::string_view event, std::string_view payload_json) override;
  // A dialog takes the next {"dialog_answer":[paths]} line (one queued earlier, or the next to
  // come); end of input cancels the dialogs still waiting.
  void show_dialog(const DialogRequest& request, DialogDone done) override;
  // A line {"file_drag":"enter"|"over"|"drop"|"leave","paths":[…]} stands for files dragged
  // onto the window: the page gets the window's drag event, and dropped paths join the
  // file-system scope as in the window.
  // Nothing is launched: {"window":"main","op":"open_url","url":…} (or "open_path" with "path")
  // is written instead, so that tests see what would have opened.
  std::expected<void, std::string> open_external(const std::string& target, bool is_path) override;

  // Writes one line (a line feed is added) and flushes it.
  void write_line(std::string_view line);

  // Turns one input line into a call for the dispatcher (on the event-loop thread); a line that
  // is no call is answered with an error saying why.
  void handle_line(std::string_view line);

 private:
  std::FILE* in_;
  std::FILE* out_;
  App* app_ = nullptr;
  void close_windows_when_drained();
  // True when `line` was a dialog answer (and is now used up).
  bool take_dialog_answer(std::string_view line);
  void cancel_waiting_dialogs();
  // True when `line` was a file drag (and its event is sent).
  bool take_file_drag(std::string_view line);

  std::mutex dialogs_mutex_;
  std::deque<std::vector<std::string>> dialog_answers_;  // guarded by dialogs_mutex_
  std::deque<DialogDone> waiting_dialogs_;               // guarded by dialogs_mutex_

  std::mutex out_mutex_;  // guards writes to out_
  std::mutex calls_mutex_;
  std::size_t open_calls_ = 0;  // guarded by calls_mutex_
  bool input_ended_ = false;    // guarded by calls_mutex_
};

}  // namespace avno::shell
