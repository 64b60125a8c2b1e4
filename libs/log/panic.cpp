/*
 * Reports a panic through one process-wide hook and then unwinds it as an exception. panic() runs
 * the hook before it throws, so a hook such as log_panic still sees the failing call chain in its
 * backtrace. The hook slot is shared by all threads and guarded by its mutex, whereas the thread
 * name is kept per thread.
 */
#include "libs/log/panic.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "libs/log/backend_log.h"

namespace avno {
namespace {

void default_hook(const PanicInfo& info) {
  std::fprintf(stderr, "thread '%s' panicked at %s:\n%s\n", thread_name().c_str(),
               info.location.c_str(), info.message.c_str());
}

struct HookSlot {
  std::mutex lock;
  PanicHook hook = default_hook;
};

HookSlot& hook_slot() {
  static HookSlot slot;
  return slot;
}

thread_local std::string t_thread_name = "unnamed";

}  // namespace

PanicHook replace_panic_hook(PanicHook hook) {
  auto& slot = hook_slot();
  std::lock_guard guard(slot.lock);
  return std::exchange(slot.hook, std::move(hook));
}

void report_panic(const PanicInfo& info) {
  // The hook is copied under the lock and run after its release: a hook that itself panics or
  // replaces the hook would otherwise wait for a mutex its own thread holds.
  PanicHook hook;
  {
    auto& slot = hook_slot();
    std::lock_guard guard(slot.lock);
    hook = slot.hook;
  }
  if (hook) hook(info);
}

void panic(std::string message, std::source_location where) {
  report_panic({message, fmt::format("{}:{}", where.file_name(), where.line())});
  throw Panic(std::move(message));
}

void log_panic(const PanicInfo& info) {
  log::write_backend_log("Panic", fmt::format("thread={} location={} message={}\nbacktrace:\n{}",
                                              thread_name(), info.location, info.message,
                                              capture_backtrace()));
}

void log_command_panic(std::string_view command, std::string_view panic_text) {
  log::write_backend_log("Panic", fmt::format("command={} panic={}", command, panic_text));
}

std::string panic_payload_text(std::exception_ptr payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "non-string panic payload";
}

void set_thread_name(std::string name) { t_thread_name = std::move(name); }

const std::string& thread_name() { return t_thread_name; }

std::string capture_backtrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  // One malloc block holds all the strings, so a single free releases them; on failure it is null
  // and the frames print as "?".
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += fmt::format("  {}: {}\n", i, symbols != nullptr ? symbols[i] : "?");
  }
  std::free(symbols);
  return text;
}

void run_thread_root(std::string name, bool fatal, const std::function<void()>& body) {
  set_thread_name(std::move(name));
  if (!catch_panic(body).has_value() && fatal) {
    // _exit skips stdio's flushing and the exit handlers, so buffered output would be lost without
    // this.
    std::fflush(stdout);
    ::_exit(101);
  }
}

}  // namespace avno
