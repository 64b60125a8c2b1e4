#include "shell/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// A document opened by a run started from a terminal without XDG_RUNTIME_DIR lies in the
// local-data fallback; a later run of the desktop session, which has XDG_RUNTIME_DIR, must clear
// it too, as well as its own runtime folder, and never follow a link out of them.
TEST(PathServiceTest, ClearingTakesEveryCandidateDocumentsFolder) {
  namespace fs = std::filesystem;
  const auto root = fs::temp_directory_path() / ("avno-paths-clear-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto kept = root / "elsewhere" / "kept.txt";
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << "not ours to remove";
  ::setenv("HOME", root.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  PathService paths("io.t", "/res");

  ::unsetenv("XDG_RUNTIME_DIR");
  const auto fallback = paths.private_temp_dir().value();
  EXPECT_EQ(fallback, root / ".cache" / "io.t" / "open-documents");
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  const auto runtime = paths.private_temp_dir().value();
  EXPECT_EQ(runtime, root / "run" / "io.t" / "open-documents");
  EXPECT_EQ(paths.private_temp_dir_candidates(), (std::vector<fs::path>{runtime, fallback}));

  for (const auto& dir : {fallback, runtime}) {
    fs::create_directories(dir);
    std::ofstream(dir / "document.txt") << "decrypted";
    fs::create_symlink(kept.parent_path(), dir / "link");
  }
  clear_private_temp_dir(paths);
  EXPECT_FALSE(fs::exists(fallback));
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_TRUE(fs::exists(kept));
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(root);
}

}  // namespace
}  // namespace avno::shell
