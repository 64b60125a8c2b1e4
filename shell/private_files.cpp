#include "shell/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace avno::shell {
namespace {

// Written once before any thread starts, then only read.
bool g_remembered = false;
mode_t g_starting_umask = 0;
std::vector<std::pair<std::string, std::optional<std::string>>> g_starting_environment;

}  // namespace

void make_written_files_private() {
  g_starting_umask = ::umask(077);
  g_remembered = true;
}

void restore_starting_umask() {
  if (g_remembered) ::umask(g_starting_umask);
}

int exec_with_starting_umask(const char* program, char* const argv[]) {
  // The environment the program was started with: the new program sets its libraries' variables
  // itself, and would otherwise take the program's values for the user's.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    const bool changed = std::ranges::any_of(g_starting_environment, [&](const auto& set) { return set.first == name; });
    if (!changed) entries.emplace_back(text);
  }
  for (const auto& [name, value] : g_starting_environment) {
    if (value) entries.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const mode_t own = ::umask(077);
  restore_starting_umask();
  ::execve(program, argv, envp.data());
  const int failure = errno;
  ::umask(own);
  return failure;
}

void set_program_environment(const char* name, const char* value) {
  const char* before = std::getenv(name);
  if (before != nullptr && std::string_view(before) == value) return;
  g_starting_environment.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
  ::setenv(name, value, 1);
}

const std::vector<std::pair<std::string, std::optional<std::string>>>& starting_environment() {
  return g_starting_environment;
}

}  // namespace avno::shell
