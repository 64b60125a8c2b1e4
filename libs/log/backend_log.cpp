#include "libs/log/backend_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "libs/log/panic.h"

namespace avno::log {
namespace {

constexpr std::string_view kIdentifier = "io.orvi.avno";
constexpr std::string_view kFileName = "backend.log";

struct LogGlobals {
  std::mutex lock;  // serialises writers from choosing the path until the file is closed
  std::once_flag path_once;
  std::filesystem::path path;  // written once under path_once, before `path_set` is published
  std::atomic<bool> path_set{false};
  std::atomic<bool> library_logger{false};
};

LogGlobals& globals() {
  static LogGlobals g;
  return g;
}

// Set while this thread is inside the writer, so that a panic raised there does not try to take
// the lock again.
thread_local bool t_in_writer = false;

// Marks this thread as inside the writer for one scope, also when formatting or appending throws
// (the flag left set would drop every later record of the thread).
class InWriterScope {
 public:
  InWriterScope() { t_in_writer = true; }
  ~InWriterScope() { t_in_writer = false; }
  InWriterScope(const InWriterScope&) = delete;
  InWriterScope& operator=(const InWriterScope&) = delete;
};

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The fallback folder may be shared (the temporary folder), so the file is never followed
// through a symbolic link, is created private, and is skipped when someone else owns it.
void append_line(const std::filesystem::path& path, const std::string& line) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

}  // namespace

std::filesystem::path default_log_path() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / kIdentifier / kFileName;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    return std::filesystem::path(home) / ".local" / "state" / kIdentifier / kFileName;
  }
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / kFileName;
}

void set_log_path(const std::filesystem::path& path) {
  auto& g = globals();
  std::call_once(g.path_once, [&] {
    g.path = path;
    g.path_set.store(true, std::memory_order_release);
  });
}

std::filesystem::path log_path() {
  auto& g = globals();
  return g.path_set.load(std::memory_order_acquire) ? g.path : std::filesystem::path{};
}

void write_backend_log(std::string_view target, std::string_view message) {
  if (t_in_writer) return;
  auto& g = globals();
  std::lock_guard guard(g.lock);
  const InWriterScope in_writer;
  const auto path = g.path_set.load(std::memory_order_acquire) ? g.path : default_log_path();
  append_line(path, fmt::format("[{}][{}] {}\n", now_ms(), target, message));
}

bool library_log_enabled(Level level) {
  return globals().library_logger.load(std::memory_order_acquire) &&
         (level == Level::error || level == Level::warn || level == Level::info);
}

void log_library_record(Level level, std::string_view module, std::string_view text) {
  if (!library_log_enabled(level)) return;
  write_backend_log(kLibraryTarget, fmt::format("[{}][{}] {}", level_name(level), module, text));
}

void install_library_logger() {
  if (globals().library_logger.exchange(true)) {
    panic("the backend logger is already initialised");
  }
}

}  // namespace avno::log
