/*
 * Runs the application from JSON lines instead of a window. A detached thread splits the input and
 * posts each line to the loop, where it is tried as a dialog answer, then as a file drag, and
 * otherwise as a call whose responder writes the answer. Calls are counted while open; once input
 * has ended and the count is zero, the windows are reported destroyed. Dialogs and their answers
 * may come in either order, so whichever is first is queued for the other.
 */
#include "shell/headless_transport.h"

#include <thread>

#include <fmt/format.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/log/panic.h"
#include "shell/headless_request.h"

namespace avno::shell {

void HeadlessTransport::start(App& app) {
  app_ = &app;
  // The reader lives until the process ends; it only ever posts to the loop.
  std::thread([this] {
    run_thread_root("headless-input", false, [this] {
      std::string line;
      for (int c = std::fgetc(in_); c != EOF; c = std::fgetc(in_)) {
        if (c != '\n') {
          line.push_back(static_cast<char>(c));
          continue;
        }
        if (!line.empty()) {
          // The task owns the text, since handle_line gets only a view of it while the reader goes
          // on to the next line. Blank lines are skipped.
          app_->post([this, l = std::move(line)] { handle_line(l); });
        }
        line.clear();
      }
      // Posted behind the lines already read, so that they are handled before the end of input
      // counts. The flag is set before the waiting dialogs are cancelled: a dialog shown later
      // finds it and is answered with no paths instead of waiting for input that cannot come.
      app_->post([this] {
        {
          std::lock_guard guard(calls_mutex_);
          input_ended_ = true;
        }
        cancel_waiting_dialogs();
        close_windows_when_drained();
      });
    });
  }).detach();
}

std::expected<void, std::string> HeadlessTransport::window_op(const std::string& label, WindowOp op) {
  // No page here captures anything, and none runs in a web process of this program.
  if (op == WindowOp::stop_microphone || op == WindowOp::restart_page) return {};
  json::Writer line;
  line.begin_object();
  line.key("window");
  line.string(label);
  line.key("op");
  line.string(window_op_name(op));
  line.end_object();
  write_line(line.text());
  if (op == WindowOp::close && app_ != nullptr) {
    app_->post([this, label] { app_->window_destroyed(label); });
  }
  return {};
}

void HeadlessTransport::emit(std::string_view event, std::string_view payload_json) {
  json::Writer line;
  line.begin_object();
  line.key("event");
  line.string(event);
  line.key("payload");
  // Inserted as it stands, so the payload must be complete JSON; the event name is escaped.
  line.raw(payload_json);
  line.end_object();
  write_line(line.text());
}

void HeadlessTransport::handle_line(std::string_view line) {
  if (take_dialog_answer(line)) return;
  if (take_file_drag(line)) return;
  auto request = parse_headless_request(line);
  if (!request) {
    std::string reason;
    json::append_string(reason, request.error().reason);
    write_line(headless_answer_line(request.error().id, Answer::error(reason)));
    return;
  }
  Invocation call;
  call.command = std::move(request->command);
  call.window = std::move(request->window);
  call.payload = std::move(request->payload);
  call.headers = std::move(request->headers);
  call.own_origin = true;  // the test transport speaks for the application's own pages
  {
    // Counted before dispatch, because the responder may answer at once; counting afterwards could
    // take the unsigned count below zero.
    std::lock_guard guard(calls_mutex_);
    ++open_calls_;
  }
  // Writes the answer before lowering the count, so the windows are not closed over an answer
  // still unwritten. The check is posted because it belongs on the loop, whichever thread answers.
  call.responder = Responder([this, id = std::move(request->id)](Answer answer) {
    write_line(headless_answer_line(id, answer));
    {
      std::lock_guard guard(calls_mutex_);
      --open_calls_;
    }
    app_->post([this] { close_windows_when_drained(); });
  });
  app_->dispatch(std::move(call));
}

bool HeadlessTransport::take_dialog_answer(std::string_view line) {
  // A plain search spares ordinary calls a second parse; a call that only holds the name deeper
  // inside is turned away by the parsed check below.
  if (line.find("\"dialog_answer\"") == std::string_view::npos) return false;
  auto parsed = json::parse(line);
  const json::Value* paths = parsed ? parsed->find("dialog_answer") : nullptr;
  if (paths == nullptr || !paths->is_array()) return false;
  std::vector<std::string> picked;
  for (const auto& p : paths->as_array()) {
    if (p.is_string()) picked.push_back(p.as_string());
  }
  DialogDone done;
  {
    std::lock_guard guard(dialogs_mutex_);
    if (waiting_dialogs_.empty()) {
      dialog_answers_.push_back(std::move(picked));
      return true;
    }
    done = std::move(waiting_dialogs_.front());
    waiting_dialogs_.pop_front();
  }
  // Called with the mutex released, since it may open another dialog and show_dialog takes the
  // same mutex.
  done(std::move(picked));
  return true;
}

bool HeadlessTransport::take_file_drag(std::string_view line) {
  if (line.find("\"file_drag\"") == std::string_view::npos) return false;
  auto parsed = json::parse(line);
  const json::Value* type = parsed ? parsed->find("file_drag") : nullptr;
  if (type == nullptr || !type->is_string()) return false;
  const std::string& kind = type->as_string();
  std::vector<std::string> paths;
  if (const json::Value* list = parsed->find("paths"); list != nullptr && list->is_array()) {
    for (const auto& p : list->as_array()) {
      if (p.is_string()) paths.push_back(p.as_string());
    }
  }
  json::Writer payload;
  payload.begin_object();
  if (kind == "enter" || kind == "drop") {
    payload.key("paths");
    payload.begin_array();
    for (const auto& p : paths) payload.string(p);
    payload.end_array();
  }
  if (kind != "leave") {
    payload.key("position");
    payload.raw(R"({"x":0,"y":0})");
  }
  payload.end_object();
  if (kind == "drop") {
    // Dropped paths join the scope before the event goes out, so the page can use them as soon as
    // it hears of the drop.
    for (const auto& p : paths) app_->plugins().file_scope().add_picked(p);
  } else if (kind != "enter" && kind != "over" && kind != "leave") {
    return false;
  }
  emit("drag-" + kind, payload.text());
  return true;
}

void HeadlessTransport::show_dialog(const DialogRequest&, DialogDone done) {
  std::vector<std::string> picked;
  {
    std::lock_guard guard(dialogs_mutex_);
    if (dialog_answers_.empty()) {
      bool ended = false;
      {
        // Read while dialogs_mutex_ is held: cancel_waiting_dialogs takes that mutex after the
        // flag is set, so this dialog either sees the flag or is queued in time to be cancelled.
        // Nesting the two the other way round elsewhere could deadlock.
        std::lock_guard calls(calls_mutex_);
        ended = input_ended_;
      }
      if (!ended) {
        waiting_dialogs_.push_back(std::move(done));
        return;
      }
    } else {
      picked = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  done(std::move(picked));
}

void HeadlessTransport::cancel_waiting_dialogs() {
  std::deque<DialogDone> waiting;
  {
    std::lock_guard guard(dialogs_mutex_);
    waiting.swap(waiting_dialogs_);
  }
  for (auto& done : waiting) done({});
}

std::expected<void, std::string> HeadlessTransport::open_external(const std::string& target, bool is_path) {
  std::string line = is_path ? R"({"window":"main","op":"open_path","path":)" : R"({"window":"main","op":"open_url","url":)";
  json::append_string(line, target);
  write_line(line + "}");
  return {};
}

void HeadlessTransport::close_windows_when_drained() {
  {
    std::lock_guard guard(calls_mutex_);
    if (!input_ended_ || open_calls_ != 0) return;
  }
  for (const auto& label : app_->window_labels()) app_->window_destroyed(label);
}

void HeadlessTransport::write_line(std::string_view line) {
  std::lock_guard guard(out_mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace avno::shell
