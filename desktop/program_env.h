// The environment a test starts the program in: HOME and every XDG base folder of the user
// inside one private home, so that nothing the program reads or writes reaches the folders of
// whoever runs the tests (an XDG_STATE_HOME set there would otherwise get the start record).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace avno::desktop::testing {

// HOME = `home`, XDG_DATA_HOME = home/d, XDG_RUNTIME_DIR = home/run (made by `make_runtime_dir`), and
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME at their usual places below `home`.
inline std::vector<std::pair<std::string, std::string>> private_program_env(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "d").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_STATE_HOME", (home / ".local" / "state").string()}};
}

// Makes home/run, unless it is there, as a desktop session has its runtime folder: the user's
// own, mode 0700. The program uses no other runtime folder.
inline void make_runtime_dir(const std::filesystem::path& home) {
  if (std::filesystem::create_directories(home / "run")) {
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  }
}

// Sets those variables in this process: in a child between fork and exec, or in a death test.
inline void use_private_program_env(const std::filesystem::path& home) {
  for (const auto& [name, value] : private_program_env(home)) ::setenv(name.c_str(), value.c_str(), 1);
}

// The same as the assignments that open a shell command line ("HOME='/h' XDG_DATA_HOME=...").
inline std::string private_program_env_words(const std::filesystem::path& home) {
  std::string words;
  for (const auto& [name, value] : private_program_env(home)) words += name + "='" + value + "' ";
  return words;
}

}  // namespace avno::desktop::testing
