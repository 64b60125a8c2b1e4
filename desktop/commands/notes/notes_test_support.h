#pragma once
// Test helpers: a private temporary folder per test, small file writers, and the backend log
// pointed into the test binary's own folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/log/backend_log.h"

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

}  // namespace avno::desktop::notes::testing
