// The backend log of the llm test binary. The log's place can be set only once per process, as
// the program sets it once, so every test of the binary reads the one file set here; the folder
// is removed when the process ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "libs/log/backend_log.h"

namespace avno::llm::testing {

inline const std::filesystem::path& test_log() {
  static const struct Folder {
    std::filesystem::path log;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "avno-llm-log-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) log = std::filesystem::path(pattern) / "backend.log";
      log::set_log_path(log);
    }
    ~Folder() {
      std::error_code ignored;
      if (!log.empty()) std::filesystem::remove_all(log.parent_path(), ignored);
    }
  } folder;
  return folder.log;
}

}  // namespace avno::llm::testing
