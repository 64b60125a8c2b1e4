#pragma once
// Test helpers: a private temporary folder per test, small file writers, and the backend log
// pointed into the test binary's own folder.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "libs/build_paths/build_paths.h"
#include "libs/log/backend_log.h"
#include "shell/app.h"

namespace avno::desktop::notes::testing {

namespace stdfs = std::filesystem;

// Folders made by `fresh_dir`, removed when the test binary ends.
struct MadeFolders {
  std::vector<stdfs::path> paths;
  ~MadeFolders() {
    std::error_code ec;
    for (const auto& p : paths) {
      stdfs::permissions(p, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
      stdfs::remove_all(p, ec);
    }
  }
};

inline stdfs::path fresh_dir(const std::string& tag) {
  static MadeFolders made;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = stdfs::temp_directory_path() /
             ("avno-" + tag + "-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  made.paths.push_back(dir);
  return stdfs::canonical(dir);
}

inline void put(const stdfs::path& p, std::string_view bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string get(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The backend log of this test binary; set once for the process.
inline stdfs::path test_log() {
  static const stdfs::path path = [] {
    auto dir = stdfs::temp_directory_path() / ("avno-notes-log-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    log::set_log_path(dir / "backend.log");
    return dir / "backend.log";
  }();
  return path;
}

// The log lines written since `mark` (a size returned by `log_mark`).
inline std::size_t log_mark() {
  std::error_code ec;
  auto size = stdfs::file_size(test_log(), ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}
inline std::string log_since(std::size_t mark) {
  std::string text = get(test_log());
  return mark < text.size() ? text.substr(mark) : std::string();
}

// Keeps this test process to `n` of its processors: the embedding worker then runs n - 1
// threads, which the tiny fixture model needs on a busy machine.
inline void keep_to_processors(int n) {
  cpu_set_t allowed, kept;
  CPU_ZERO(&kept);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept), ++taken;
  }
  ::sched_setaffinity(0, sizeof kept, &kept);
}

// A transport that keeps every event and opened path, for an application built in-process.
struct RecordingTransport : shell::Transport {
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> events;  // "<name> <payload>"
    std::vector<std::string> opened;
  };
  std::shared_ptr<Shared> shared;
  explicit RecordingTransport(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  void start(shell::App&) override {}
  std::expected<void, std::string> window_op(const std::string&, shell::WindowOp) override { return {}; }
  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(shared->mutex);
    shared->events.push_back(std::string(name) + " " + std::string(payload));
  }
  std::expected<void, std::string> open_external(const std::string& target, bool) override {
    std::lock_guard lock(shared->mutex);
    shared->opened.push_back(target);
    return {};
  }
};

struct TestApp {
  std::shared_ptr<RecordingTransport::Shared> recorded = std::make_shared<RecordingTransport::Shared>();
  shell::AppHandle app =
      shell::Builder()
          .build({"io.test", "T", "1", {{"main"}}}, std::make_unique<RecordingTransport>(recorded),
                 ::avno::build_paths::resource_dir())
          .value();
  // The app's holders once built; a watcher's refresh task on the shared runtime holds one more.
  long idle_holders = app.use_count();
  // A test ends only after its watcher tasks: one still running when the process exits reads
  // what the exit has already torn down.
  ~TestApp() {
    eventually([&] { return app.use_count() <= idle_holders; });
  }
  TestApp() = default;
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;
  std::vector<std::string> events() {
    std::lock_guard lock(recorded->mutex);
    return recorded->events;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(recorded->mutex);
    return recorded->opened;
  }
  void clear_events() {
    std::lock_guard lock(recorded->mutex);
    recorded->events.clear();
  }
  // Waits (bounded) until `done` holds.
  template <class F>
  static bool eventually(F done, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (done()) return true;
      ::usleep(10000);
    }
    return done();
  }
};

}  // namespace avno::desktop::notes::testing
