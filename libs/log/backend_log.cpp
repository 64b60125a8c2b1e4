#include "libs/log/backend_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "libs/core/folders.h"
#include "libs/core/utf8.h"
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
  core::make_folders(path.parent_path());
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

void append_byte_escape(std::string& out, unsigned char c) { fmt::format_to(std::back_inserter(out), "\\x{:02x}", c); }

// Appends well-formed UTF-8 with its control characters escaped: "\\n", "\\r", "\\t", other C0
// characters and DEL as "\\xNN", the C1 range (U+0080 to U+009F) as "\\u00NN".
void append_escaped_utf8(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      append_byte_escape(out, c);
    } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Appends `value` so that outside text in it (a file name, a model's words) can never end a
// record or begin a forged one: control characters are escaped, and bytes that are not
// well-formed UTF-8 are written as "\\xNN".
void append_escaped(std::string& out, std::string_view value) {
  while (!value.empty()) {
    const auto checked = core::check_utf8(core::text_bytes(value));
    const size_t valid = checked ? value.size() : checked.error().valid_up_to;
    append_escaped_utf8(out, value.substr(0, valid));
    value.remove_prefix(valid);
    if (checked) break;
    const size_t bad = std::min(value.size(), checked.error().error_length.value_or(value.size()));
    for (size_t i = 0; i < bad; ++i) append_byte_escape(out, static_cast<unsigned char>(value[i]));
    value.remove_prefix(bad);
  }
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

bool remove_earlier_early_log() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  // Each folder is opened below the one before, never through a link.
  const char* const chain[] = {"Library", "Application Support", kIdentifier.data()};
  int folders[4] = {::open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1, -1, -1};
  int depth = 0;
  while (depth < 3 && folders[depth] >= 0) {
    folders[depth + 1] = ::openat(folders[depth], chain[depth], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ++depth;
  }
  bool removed = false;
  if (folders[3] >= 0) {
    struct stat st {};
    const std::string name(kFileName);
    if (::fstatat(folders[3], name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      removed = ::unlinkat(folders[3], name.c_str(), 0) == 0;
    }
  }
  // Only a chain that ends in our own folder was made by earlier versions. Innermost first; a
  // folder that still holds anything is kept (AT_REMOVEDIR fails on it), and so are those above.
  bool emptied = folders[3] >= 0;
  for (int level = 3; level >= 0; --level) {
    if (folders[level] < 0) continue;
    ::close(folders[level]);
    if (level > 0 && emptied) emptied = ::unlinkat(folders[level - 1], chain[level - 1], AT_REMOVEDIR) == 0;
  }
  return removed;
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
  std::string line = fmt::format("[{}][", now_ms());
  append_escaped(line, target);
  line += "] ";
  append_escaped(line, message);
  line += '\n';
  append_line(path, line);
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
