#include "shell/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/instance_lock.h"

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

// A run of the desktop session and one started from a terminal without XDG_RUNTIME_DIR do not
// exclude each other: the desktop run's start or exit removes the terminal run's documents only
// while no run of that environment holds its single-instance lock; its own it always removes.
TEST(PathServiceTest, AnotherEnvironmentsDocumentsStayWhileARunThereHoldsItsLock) {
  namespace fs = std::filesystem;
  const auto root = fs::temp_directory_path() / ("avno-paths-env-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ::setenv("HOME", root.c_str(), 1);
  for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
  PathService paths("io.t", "/res");
  const auto terminal = paths.run_environments();
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0].instance_dir, root / ".local/share/io.t/instance");
  EXPECT_EQ(paths.instance_dir(), terminal[0].instance_dir);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  const auto desktop = paths.run_environments();
  ASSERT_EQ(desktop.size(), 2u);
  EXPECT_EQ(desktop[0].instance_dir, root / "run/io.t");
  EXPECT_EQ(paths.instance_dir(), desktop[0].instance_dir);
  EXPECT_EQ(desktop[1].instance_dir, terminal[0].instance_dir);
  EXPECT_EQ(desktop[1].private_temp_dir, terminal[0].private_temp_dir);

  auto own_lock = take_instance_lock(desktop[0].instance_dir);
  ASSERT_TRUE(own_lock.has_value());
  auto fill = [&] {
    for (const auto& environment : desktop) {
      fs::create_directories(environment.private_temp_dir);
      std::ofstream(environment.private_temp_dir / "document.txt") << "decrypted";
    }
  };
  {
    auto terminal_run = take_instance_lock(terminal[0].instance_dir);
    ASSERT_TRUE(terminal_run.has_value());
    fill();
    clear_private_temp_dir(paths);
    EXPECT_FALSE(fs::exists(desktop[0].private_temp_dir));
    EXPECT_TRUE(fs::exists(terminal[0].private_temp_dir / "document.txt")) << "a running terminal run's document";
  }
  fill();
  clear_private_temp_dir(paths);
  EXPECT_FALSE(fs::exists(desktop[0].private_temp_dir));
  EXPECT_FALSE(fs::exists(terminal[0].private_temp_dir)) << "the document of a terminal run that has ended";
  // The clearing let go of the lock again: a terminal run can start.
  EXPECT_TRUE(take_instance_lock(terminal[0].instance_dir).has_value());
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(root);
}

}  // namespace
}  // namespace avno::shell
