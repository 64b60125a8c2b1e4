#include "shell/paths.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

struct EnvCase {
  const char* home;
  const char* xdg_data;
  const char* expected;  // null: an error
};

void set_or_unset(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1); else ::unsetenv(name);
}

TEST(PathServiceTest, DataFolderFollowsXdg) {
  const EnvCase cases[] = {
      {"/home/u", nullptr, "/home/u/.local/share/io.t"},
      {"/home/u", "/data", "/data/io.t"},
      {"/home/u", "relative", "/home/u/.local/share/io.t"},  // XDG ignores relative paths
      {nullptr, "/data", "/data/io.t"},
      {nullptr, nullptr, nullptr},
  };
  PathService paths("io.t", "/res");
  for (const auto& c : cases) {
    set_or_unset("HOME", c.home);
    set_or_unset("XDG_DATA_HOME", c.xdg_data);
    auto dir = paths.app_data_dir();
    if (c.expected) {
      EXPECT_EQ(dir.value(), c.expected);
    } else {
      EXPECT_FALSE(dir.has_value());
    }
  }
  ::unsetenv("XDG_DATA_HOME");
}

TEST(PathServiceTest, DocumentsFromUserDirs) {
  const auto home = std::filesystem::temp_directory_path() / "avno-paths-test";
  std::filesystem::create_directories(home / ".config");
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  PathService paths("io.t", "/res");
  EXPECT_EQ(paths.document_dir().value(), home / "Documents");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# c\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  EXPECT_EQ(paths.document_dir().value(), home / "Docs");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace avno::shell
