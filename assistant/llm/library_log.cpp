/*
 * Turns the pieces of text that llama.cpp, ggml and mtmd log into whole-line records for the
 * facade. The callback gathers pieces per thread until a newline or a new message ends the line,
 * then emit_line writes the record and offers it to the thread's current capture. Since both the
 * pending text and the capture pointer are thread-local, they need no lock, and a capture sees
 * nothing logged on another thread.
 */
#include "assistant/llm/library_log.h"

#include <ggml.h>
#include <llama.h>
#include <mtmd-helper.h>

#include <mutex>
#include <utility>

#include "libs/log/backend_log.h"

namespace avno::llm {
namespace {

constexpr std::string_view kModule = "llama.cpp";

// Innermost live capture of this thread, or null. Each capture restores the one before it when
// destroyed, so captures must end in reverse order of construction.
thread_local LibraryLogCapture* t_capture = nullptr;

// A line may arrive in pieces (level CONT continues the previous piece's level).
struct PendingLine {
  std::string text;
  ggml_log_level level = GGML_LOG_LEVEL_INFO;
};
thread_local PendingLine t_pending;

log::Level facade_level(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_ERROR:
      return log::Level::error;
    case GGML_LOG_LEVEL_WARN:
      return log::Level::warn;
    case GGML_LOG_LEVEL_DEBUG:
      return log::Level::debug;
    default:
      return log::Level::info;
  }
}

void emit_line(ggml_log_level level, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  // Checked after the trim, so a lone "\n" or a line of spaces gives no record.
  if (line.empty()) return;
  log::log_library_record(facade_level(level), kModule, line);
  if (t_capture != nullptr) {
    t_capture->add(level == GGML_LOG_LEVEL_ERROR, level == GGML_LOG_LEVEL_WARN, std::move(line));
  }
}

void on_library_log(ggml_log_level level, const char* text, void* /*user_data*/) {
  if (text == nullptr) return;
  PendingLine& pending = t_pending;
  if (level != GGML_LOG_LEVEL_CONT) {
    // A new message also ends an unfinished line, which goes out at its own level before that
    // level is overwritten.
    if (!pending.text.empty()) emit_line(pending.level, std::move(pending.text));
    // A moved-from string has no specified content, so it is emptied explicitly.
    pending.text.clear();
    pending.level = level;
  }
  pending.text += text;
  size_t end;
  // One piece may hold several line ends: a warning "a\nb" followed by the continuation "c\n"
  // gives the warnings "a" and "bc".
  while ((end = pending.text.find('\n')) != std::string::npos) {
    std::string line = pending.text.substr(0, end);
    pending.text.erase(0, end + 1);
    emit_line(pending.level, std::move(line));
  }
}

}  // namespace

void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(on_library_log, nullptr);
    ggml_log_set(on_library_log, nullptr);
    mtmd_helper_log_set(on_library_log, nullptr);  // the projector's own log
  });
}

LibraryLogCapture::LibraryLogCapture() : previous_(t_capture) { t_capture = this; }

LibraryLogCapture::~LibraryLogCapture() { t_capture = previous_; }

// Errors pile up in order while a later warning replaces the earlier one; lines at other levels
// are not kept.
void LibraryLogCapture::add(bool is_error, bool is_warning, std::string line) {
  if (is_error) {
    errors_.push_back(std::move(line));
  } else if (is_warning) {
    last_warning_ = std::move(line);
  }
}

std::string LibraryLogCapture::reason() {
  // The exchange empties the buffer, so the callback cannot emit the same text again. The line
  // reaches this object through t_capture, hence only while it is the innermost capture.
  if (!t_pending.text.empty()) emit_line(t_pending.level, std::exchange(t_pending.text, {}));
  if (errors_.empty()) return last_warning_.empty() ? "no reason was given" : last_warning_;
  std::string joined;
  for (const auto& e : errors_) {
    if (!joined.empty()) joined += "; ";
    joined += e;
  }
  return joined;
}

}  // namespace avno::llm
