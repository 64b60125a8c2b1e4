#include "shell/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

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
  const mode_t own = ::umask(077);
  restore_starting_umask();
  ::execv(program, argv);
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
