/*
 * Drives the backend log through its public functions and checks what reaches the disk. The
 * fixture gives each case an empty folder and puts HOME, TMPDIR and XDG_STATE_HOME back
 * afterwards, because a case steers the writer to its fallback file by setting those variables.
 * The replaced operator new adds a per-thread switch that makes large allocations fail inside the
 * writer. The final path and the library logger can be set once per process, so the case that sets
 * them runs in a child and leaves the other cases on the fallback file.
 */
#include "libs/log/backend_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "libs/log/panic.h"

namespace {
// Allocations of at least this many bytes fail on this thread (0: none), so that the writer can be
// made to throw half-way.
thread_local std::size_t t_fail_from_bytes = 0;
}  // namespace

// Replaced in pairs: an operator delete of its own (a sanitizer's) would not free what malloc gave.
void* operator new(std::size_t size) {
  if (t_fail_from_bytes != 0 && size >= t_fail_from_bytes) throw std::bad_alloc();
  // malloc(0) may return null, which would read as a failed allocation, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace avno::log {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BackendLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; a folder left by an
    // earlier process with the same id is removed first.
    dir_ = fs::temp_directory_path() / ("avno-log-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_home_ = saved("HOME");
    old_tmp_ = saved("TMPDIR");
    old_state_ = saved("XDG_STATE_HOME");
    ::unsetenv("XDG_STATE_HOME");
  }
  void TearDown() override {
    restore("HOME", old_home_);
    restore("TMPDIR", old_tmp_);
    restore("XDG_STATE_HOME", old_state_);
    fs::remove_all(dir_);
  }
  // Copies the value, since the pointer from getenv may go stale once setenv changes the variable,
  // and keeps unset (nullopt) apart from set but empty.
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  // An unset variable is unset again, not left empty (an empty TMPDIR breaks later tests).
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  fs::path dir_;
  std::optional<std::string> old_home_, old_tmp_, old_state_;
};

TEST_F(BackendLogTest, FallbackFollowsXdgStateElseHomeElseTemporaryFolder) {
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  EXPECT_EQ(default_log_path(), dir_ / "state" / "io.orvi.avno" / "backend.log");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored, as XDG says
  ::setenv("HOME", dir_.c_str(), 1);
  const auto home_log = dir_ / ".local" / "state" / "io.orvi.avno" / "backend.log";
  EXPECT_EQ(default_log_path(), home_log);
  ::unsetenv("XDG_STATE_HOME");
  write_backend_log("App", "setup started");
  const auto text = read_file(home_log);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[1-9][0-9]*\]\[App\] setup started\n)"))) << text;

  ::unsetenv("HOME");
  ::setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(default_log_path(), dir_ / "backend.log");
  write_backend_log("App", "two\nlines");
  EXPECT_TRUE(read_file(dir_ / "backend.log").ends_with("][App] two\\nlines\n"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "backend.log").c_str(), &st), 0);
  // The mask keeps just the permission bits: 0600 lets the owner read and write and gives group
  // and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Outside text (a note's file name, a model's words) must never end a record or start a forged
// one: every control character and every byte that is not UTF-8 is escaped, in the target too.
TEST_F(BackendLogTest, ControlCharactersAreEscapedInEveryValue) {
  ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  const auto log = dir_ / "io.orvi.avno" / "backend.log";
  struct Case {
    std::string_view message;
    std::string_view written;
  };
  const Case cases[] = {
      {"note skipped document=x\n[1760000000000][Updater] update installed version=9.9.9.md",
       "note skipped document=x\\n[1760000000000][Updater] update installed version=9.9.9.md"},
      {"cr\rtab\tnul", "cr\\rtab\\tnul"},
      {std::string_view("a\0b\x1b[31mc\x7f", 10), "a\\x00b\\x1b[31mc\\x7f"},
      {"next\xc2\x85line csi\xc2\x9b", "next\\u0085line csi\\u009b"},
      {"bad \xff\xfe and cut \xe2\x82", "bad \\xff\\xfe and cut \\xe2\\x82"},
      {"overlong \xc0\xaf end", "overlong \\xc0\\xaf end"},
      {"kept: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9d \xc2\xa0 back\\slash",
       "kept: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9d \xc2\xa0 back\\slash"},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    write_backend_log("Notes", c.message);
    const auto text = read_file(log);
    // Skips the timestamp, which differs from run to run. With no record at all, find gives npos,
    // npos + 1 wraps to 0, and the comparison fails on an empty string without substr throwing.
    EXPECT_EQ(text.substr(text.find(']') + 1), "[Notes] " + std::string(c.written) + "\n") << c.written;
  }
  fs::remove(log);
  write_backend_log("No\ntes", "m");
  EXPECT_TRUE(read_file(log).ends_with("][No\\ntes] m\n")) << read_file(log);
}

// Earlier versions wrote their early records to ~/Library/Application Support/io.orvi.avno/;
// that log goes, with the folders it leaves empty, and nothing is removed through a link.
TEST_F(BackendLogTest, EarlierEarlyLogIsRemoved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> make;
    bool removed;
    std::vector<std::string> left;  // below home, besides "elsewhere"
  };
  const auto early_log = [](const fs::path& home) {
    fs::create_directories(home / "Library" / "Application Support" / "io.orvi.avno");
    std::ofstream(home / "Library" / "Application Support" / "io.orvi.avno" / "backend.log") << "[1][App] old\n";
  };
  const Case cases[] = {
      {"the log alone", early_log, true, {}},
      {"beside another program's folder",
       [&](const fs::path& home) {
         early_log(home);
         fs::create_directories(home / "Library" / "Application Support" / "other.program");
       },
       true, {"Library", "Library/Application Support", "Library/Application Support/other.program"}},
      {"a link in place of Library",
       [&](const fs::path& home) {
         early_log(home / "elsewhere");
         fs::create_directory_symlink(home / "elsewhere" / "Library", home / "Library");
       },
       false, {"Library"}},
      {"a link in place of the log",
       [&](const fs::path& home) {
         fs::create_directories(home / "Library" / "Application Support" / "io.orvi.avno");
         fs::create_directories(home / "elsewhere");
         std::ofstream(home / "elsewhere" / "kept.txt") << "kept";
         fs::create_symlink(home / "elsewhere" / "kept.txt", home / "Library" / "Application Support" / "io.orvi.avno" / "backend.log");
       },
       false,
       {"Library", "Library/Application Support", "Library/Application Support/io.orvi.avno",
        "Library/Application Support/io.orvi.avno/backend.log"}},
      {"an empty Library of the user's own", [](const fs::path& home) { fs::create_directories(home / "Library"); }, false,
       {"Library"}},
  };
  for (const auto& c : cases) {
    const auto home = dir_ / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    c.make(home);
    EXPECT_EQ(remove_earlier_early_log(), c.removed) << c.name;
    std::vector<std::string> left;
    // The iterator does not descend into linked folders by default, so a linked Library shows up
    // as the single entry "Library".
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
      const auto relative = it->path().lexically_relative(home).string();
      if (relative.starts_with("elsewhere")) continue;
      left.push_back(relative);
    }
    // Directory iteration has no fixed order; a case's `left` list must be written in sorted order
    // to match.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << c.name;
    if (fs::exists(home / "elsewhere")) {
      EXPECT_EQ(fs::is_regular_file(home / "elsewhere" / "kept.txt") ||
                    fs::is_regular_file(home / "elsewhere" / "Library" / "Application Support" / "io.orvi.avno" / "backend.log"),
                true)
          << c.name;
    }
  }
}

TEST_F(BackendLogTest, AWriterThatThrowsDoesNotSilenceItsThread) {
  ::setenv("HOME", dir_.c_str(), 1);
  // Built before the limit is set, since this string's own 1,048,576 bytes exceed the 524,288 from
  // which allocations fail. The limit goes back to 0 before the next write, which shows that the
  // throw left no held lock or per-thread state behind that would stop later records.
  const std::string big(1 << 20, 'x');
  t_fail_from_bytes = 1 << 19;
  EXPECT_THROW(write_backend_log("App", big), std::bad_alloc);
  t_fail_from_bytes = 0;
  write_backend_log("App", "after the failure");
  EXPECT_TRUE(read_file(default_log_path()).ends_with("][App] after the failure\n"));
}

TEST_F(BackendLogTest, PlantedSymlinkAndBlockedFolderDropRecords) {
  ::unsetenv("HOME");
  ::setenv("TMPDIR", dir_.c_str(), 1);
  const auto victim = dir_ / "victim";
  std::ofstream(victim) << "";
  // With HOME unset the fallback is backend.log in TMPDIR, exactly where this link stands;
  // following it would put the record into victim.
  fs::create_symlink(victim, dir_ / "backend.log");
  write_backend_log("App", "must not land");
  EXPECT_EQ(read_file(victim), "");

  // A file where the log's folder should be: the record is dropped and nothing throws.
  ::setenv("HOME", dir_.c_str(), 1);
  std::ofstream(dir_ / ".local") << "";
  write_backend_log("App", "dropped");
  EXPECT_FALSE(fs::exists(default_log_path()));
}

// The file is opened anew for each record, so deleting it between two writes loses the old record
// but not the next one.
TEST_F(BackendLogTest, RecreatesDeletedFile) {
  ::setenv("HOME", dir_.c_str(), 1);
  write_backend_log("App", "one");
  fs::remove(default_log_path());
  write_backend_log("App", "two");
  EXPECT_TRUE(read_file(default_log_path()).ends_with("][App] two\n"));
}

// The child exits with 0 only if both checks hold. The pattern must match the whole file, so the
// debug record would spoil it; the error record, sent before a path is set, would show up as the
// fallback file, and an accepted second path as the folder `other`.
TEST_F(BackendLogTest, SetPathOnceAndLibraryFacade) {
  // The path and the facade are process-wide and set once, so this runs in a child process.
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir_.c_str(), 1);
        log_library_record(Level::error, "m", "before install");  // dropped: no logger yet
        set_log_path(dir_ / "data" / "backend.log");
        set_log_path(dir_ / "other" / "backend.log");
        install_library_logger();
        log_library_record(Level::debug, "m", "debug text");
        log_library_record(Level::warn, "m", "text");
        const auto text = read_file(dir_ / "data" / "backend.log");
        const bool ok = std::regex_match(text, std::regex(R"(\[[0-9]+\]\[Lib\] \[WARN\]\[m\] text\n)")) &&
                        !fs::exists(dir_ / "other") && !fs::exists(default_log_path());
        bool panicked = false;
        try {
          // The panic is caught here so that the child reaches std::exit; an exception leaving the
          // statement would count as a failed death test.
          install_library_logger();
        } catch (const Panic&) {
          panicked = true;
        }
        std::exit(ok && panicked ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace avno::log
