// The programs the program starts for the user: they run with what the user started it with.
#include "shell/private_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

namespace fs = std::filesystem;

// A restart replaces the program by a new one, which sets its libraries' variables again and
// remembers what it found as the user's values: handed the program's own, it would give them to
// the browser and the editors it opens.
TEST(PrivateFiles, AProgramExecutedGetsTheEnvironmentTheProgramWasStartedWith) {
  const fs::path out = fs::path(::testing::TempDir()) / "avno-exec-environment.txt";
  fs::remove(out);
  ::setenv("AVNO_TEST_USERS", "the user's", 1);
  ::unsetenv("AVNO_TEST_UNSET");
  ::setenv("AVNO_TEST_KEPT", "kept", 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_program_environment("AVNO_TEST_USERS", "the program's");
    set_program_environment("AVNO_TEST_UNSET", "the program's");
    const std::string script = "printf '%s|%s|%s' \"${AVNO_TEST_USERS-unset}\" \"${AVNO_TEST_UNSET-unset}\" "
                               "\"${AVNO_TEST_KEPT-unset}\" >'" + out.string() + "'";
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(script.c_str()), nullptr};
    exec_with_starting_umask("/bin/sh", argv);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "the user's|unset|kept");
  ::unsetenv("AVNO_TEST_USERS");
  ::unsetenv("AVNO_TEST_KEPT");
}

}  // namespace
}  // namespace avno::shell
