// Panics: programming faults and broken invariants, the C++ form of an unrecoverable error.
//
// `panic()` runs the installed panic hook on the calling thread (the backend installs
// `log_panic`, which writes the "Panic" record and then calls the hook it replaced) and throws
// `Panic`. An unexpected exception that reaches a boundary counts as a panic too. Every command
// and thread root goes through `catch_panic` (or `run_thread_root`); `catch` appears nowhere
// else. Thread-safe.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <source_location>
#include <string>
#include <utility>

namespace avno {

struct PanicInfo {
  std::string message;   // "non-string panic payload" when the payload was no text
  std::string location;  // "<file>:<line>"
};

using PanicHook = std::function<void(const PanicInfo&)>;

// What `panic()` throws. Only the boundary wrappers catch it.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Installs `hook` and returns the one it replaces (at first the default hook, which reports the
// panic on standard error).
PanicHook replace_panic_hook(PanicHook hook);

// Runs the installed hook; the boundaries call it for exceptions that did not come from panic().
void report_panic(const PanicInfo& info);

// The "Panic" record: "thread=<name> location=<loc> message=<text>\nbacktrace:\n<backtrace>".
void log_panic(const PanicInfo& info);

// "command=<name> panic=<text>" under "Panic", for panics caught in command work.
void log_command_panic(std::string_view command, std::string_view panic_text);

// The text of a caught exception: the message of a Panic or std::exception, else
// "non-string panic payload".
std::string panic_payload_text(std::exception_ptr payload);

// The calling thread's name for panic records: "unnamed" until set.
void set_thread_name(std::string name);
const std::string& thread_name();

// A backtrace of the calling thread, one frame per line.
std::string capture_backtrace();

// Runs `body`; a panic or unexpected exception inside is reported (for exceptions that bypassed
// panic()) and returned as its text.
template <class F>
auto catch_panic(F&& body) -> std::expected<std::invoke_result_t<F>, std::string> {
  using R = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(body)();
      return {};
    } else {
      return std::forward<F>(body)();
    }
  } catch (const Panic& p) {
    return std::unexpected(p.message());
  } catch (...) {
    auto text = panic_payload_text(std::current_exception());
    report_panic({text, "<unknown>:0"});
    return std::unexpected(std::move(text));
  }
}

// The text of an exception that ended a task (kept by the task and handed over as a pointer),
// reported as `catch_panic` reports one.
inline std::string caught_panic_text(std::exception_ptr payload) {
  return catch_panic([&] { std::rethrow_exception(payload); }).error();
}

// A thread's root: names the thread, runs `body` and catches a panic. With `fatal` set (the
// main and start-up threads), a panic ends the process at once with exit code 101.
void run_thread_root(std::string name, bool fatal, const std::function<void()>& body);

}  // namespace avno
