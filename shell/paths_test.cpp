#include "shell/paths.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libs/log/backend_log.h"
#include "shell/instance_lock.h"
#include "shell/testing/access_lists.h"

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
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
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
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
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

// A run of the other environment that starts while its folder is being removed must find the
// lock held, not start on a folder that goes on being removed beneath it.
TEST(PathServiceTest, AnotherEnvironmentsLockIsHeldWhileItsFolderIsRemoved) {
  namespace fs = std::filesystem;
  const auto root = fs::temp_directory_path() / ("avno-paths-held-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ::setenv("HOME", root.c_str(), 1);
  for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  PathService paths("io.t", "/res");
  const auto environments = paths.run_environments();
  ASSERT_EQ(environments.size(), 2u);
  auto own_lock = take_instance_lock(environments[0].instance_dir);
  ASSERT_TRUE(own_lock.has_value());

  std::vector<std::pair<fs::path, bool>> removals;  // each folder, and whether a run there could start
  clear_private_temp_dir(paths, [&](const fs::path& folder) {
    const auto& environment = folder == environments[0].private_temp_dir ? environments[0] : environments[1];
    removals.emplace_back(folder, take_instance_lock(environment.instance_dir).has_value());
  });
  EXPECT_EQ(removals, (std::vector<std::pair<fs::path, bool>>{{environments[0].private_temp_dir, false},
                                                              {environments[1].private_temp_dir, false}}));
  EXPECT_TRUE(take_instance_lock(environments[1].instance_dir).has_value()) << "let go after the removal";
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(root);
}

namespace fs = std::filesystem;
using testing::set_access_list;

// The text of this test process's backend log: nothing here sets its place, so the fallback file.
std::string backend_log_text() {
  std::ifstream in(log::log_path().empty() ? log::default_log_path() : log::log_path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` with every `{name}` replaced by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) text.replace(at, name.size(), value);
  }
  return text;
}

// A group id that no group has.
gid_t unlisted_group() {
  gid_t gid = 54321;
  while (::getgrgid(gid) != nullptr) ++gid;
  return gid;
}

// XDG_RUNTIME_DIR holds decrypted documents only when nobody else can reach into it; any other
// runtime folder is refused as if it were unset, and the log says why.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("avno-paths-run-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("HOME", root_.c_str(), 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(root_);
  }

  // A folder `name` in the test's home with `mode`.
  fs::path folder(const std::string& name, fs::perms mode) const {
    fs::create_directories(root_ / name);
    fs::permissions(root_ / name, mode);
    return root_ / name;
  }

  // `run` as XDG_RUNTIME_DIR leaves the lock and the private files in the fallback folders, and
  // the log says `why`.
  void expect_refused(const fs::path& run, const std::string& why) {
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const PathService paths("io.t", "/res");
    const auto documents = root_ / ".cache/io.t/open-documents";
    EXPECT_EQ(paths.instance_dir(), root_ / ".local/share/io.t/instance") << why;
    EXPECT_EQ(paths.private_temp_dir().value(), documents) << why;
    EXPECT_EQ(paths.run_environments().size(), 1u) << why;
    auto made = paths.make_private_temp_dir();
    ASSERT_TRUE(made.has_value()) << why << ": " << made.error();
    EXPECT_EQ(*made, documents) << why;
    EXPECT_NE(backend_log_text().find("[App] XDG_RUNTIME_DIR " + run.string() + " is not used: " + why +
                                      "; the instance lock and private files go below the data folders\n"),
              std::string::npos)
        << backend_log_text();
  }

  fs::path root_;
};

TEST_F(RuntimeFolderTest, OnlyThisUsersOwnPrivateFolderIsUsed) {
  const fs::perms private_mode = fs::perms::owner_all;
  expect_refused(folder("open", fs::perms(0755)), "its mode is 0755, not 0700");
  expect_refused(folder("shared", fs::perms(01777)), "its mode is 1777, not 0700");
  fs::create_directory_symlink(folder("target", private_mode), root_ / "link");
  expect_refused(root_ / "link", "it is a link");
  expect_refused(root_ / "missing", "No such file or directory");
  std::ofstream(root_ / "file") << "not a folder";
  expect_refused(root_ / "file", "it is not a folder");
  const auto linked_own = folder("linked-own", private_mode);
  fs::create_directory_symlink(folder("elsewhere", private_mode), linked_own / "io.t");
  expect_refused(linked_own, (linked_own / "io.t").string() + " is not a private folder of this user");

  const auto run = folder("run", private_mode);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  const PathService paths("io.t", "/res");
  EXPECT_EQ(paths.instance_dir(), run / "io.t");
  EXPECT_EQ(paths.private_temp_dir().value(), run / "io.t/open-documents");
  EXPECT_EQ(paths.run_environments().size(), 2u);
  EXPECT_EQ(backend_log_text().find(run.string() + " is not used"), std::string::npos);
}

// Temp is made private from the runtime folder down, not only its last folder, and a fallback
// folder others can write is refused.
TEST_F(RuntimeFolderTest, EveryFolderDownToTheDocumentsIsMadePrivate) {
  const auto run = folder("run", fs::perms::owner_all);
  fs::create_directory(run / "io.t");
  fs::permissions(run / "io.t", fs::perms::all);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  const PathService paths("io.t", "/res");
  ASSERT_EQ(paths.make_private_temp_dir().value(), run / "io.t/open-documents");
  EXPECT_EQ(fs::status(run / "io.t").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(run / "io.t/open-documents").permissions(), fs::perms::owner_all);

  ::unsetenv("XDG_RUNTIME_DIR");
  folder(".cache/io.t", fs::perms::all);
  auto refused = paths.make_private_temp_dir();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the folder " + (root_ / ".cache/io.t").string() + " is not a private folder of this user");
  EXPECT_FALSE(fs::exists(root_ / ".cache/io.t/open-documents"));
}

TEST_F(RuntimeFolderTest, ASharedOrForeignRuntimeFolderIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // A folder every user can write, where another user made the program's folder first.
  const auto shared = folder("shared", fs::perms(01777));
  const auto theirs = folder("shared/io.t", fs::perms::all);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  expect_refused(shared, "its mode is 1777, not 0700");
  EXPECT_FALSE(fs::exists(theirs / "open-documents"));
  EXPECT_FALSE(fs::exists(theirs / "instance.lock"));

  const auto another_users = folder("another", fs::perms::owner_all);
  ASSERT_EQ(::chown(another_users.c_str(), 65534, 65534), 0);
  expect_refused(another_users, "it belongs to another user (uid 65534)");

  const auto own = folder("own", fs::perms::owner_all);
  const auto foreign_inside = folder("own/io.t", fs::perms::owner_all);
  ASSERT_EQ(::chown(foreign_inside.c_str(), 65534, 65534), 0);
  expect_refused(own, foreign_inside.string() + " is not a private folder of this user");

  // This user's own runtime folder in a folder of theirs, which they can swap.
  const auto above = folder("above", fs::perms(0755));
  const auto below = folder("above/run", fs::perms::owner_all);
  ASSERT_EQ(::chown(above.c_str(), 65534, 65534), 0);
  expect_refused(below, above.string() + " belongs to another user (uid 65534)");
}

// The data and local data folders, and the base of the private temporary folders: every folder
// from / down to them must be this user's or root's and writable by no other user unless it is
// sticky, a link leads to folders judged the same way (and to something that is there), and the
// folder itself is this user's and writable by nobody else. Writers are read from the mode and
// the access list; a group counts as this user's only when it is the user's own. The reason says
// what takes the write away.
TEST_F(RuntimeFolderTest, APrivateBaseIsThisUsersAndNobodyElseCanWriteIt) {
  const bool root = ::geteuid() == 0;
  // Another user, and their primary group: a group that holds someone else. The test's own group
  // holds nobody else when it runs as root (root's); another user's may hold anyone.
  const passwd* other = ::getpwuid(65534);
  const uid_t theirs = 65534;
  const std::string their_name = other != nullptr ? other->pw_name : "65534";
  const gid_t shared_group = other != nullptr ? other->pw_gid : 65534;
  const group* shared = ::getgrgid(shared_group);
  const std::string shared_name = shared != nullptr ? shared->gr_name : std::to_string(shared_group);
  const gid_t unlisted = unlisted_group();
  const auto make = [](const fs::path& path, fs::perms mode) {
    fs::create_directories(path);
    fs::permissions(path, mode);
    return path;
  };
  const auto give = [](const fs::path& path, uid_t uid, gid_t gid) { EXPECT_EQ(::lchown(path.c_str(), uid, gid), 0) << path; };
  struct Case {
    const char* name;
    bool root_only;  // another user or group of theirs is needed
    // Lays the case out in `dir` and answers the base; `{dir}` in the refusal is `dir`.
    std::function<fs::path(const fs::path& dir)> lay_out;
    std::string refusal;  // empty: used
  };
  const std::vector<Case> cases = {
      {"private", false, [&](const fs::path& d) { return make(make(d, fs::perms(0755)) / "io.t", fs::perms(0700)); }, ""},
      {"read by others", false, [&](const fs::path& d) { return make(make(d, fs::perms(0755)) / "io.t", fs::perms(0755)); }, ""},
      {"not there yet", false, [&](const fs::path& d) { return make(d, fs::perms(0700)) / "io.t"; }, ""},
      {"in a sticky shared folder", false, [&](const fs::path& d) { return make(make(d, fs::perms(01777)) / "io.t", fs::perms(0700)); }, ""},
      {"written by others", false, [&](const fs::path& d) { return make(make(d, fs::perms(0755)) / "io.t", fs::perms(0777)); },
       "others can write it (mode 0777); make it writable only by you: chmod o-w '{dir}/io.t'"},
      {"in a shared folder", false, [&](const fs::path& d) { return make(make(d, fs::perms(0777)) / "io.t", fs::perms(0700)); },
       "others can write {dir} (mode 0777); make it writable only by you: chmod o-w '{dir}'"},
      {"in a shared folder, not there yet", false, [&](const fs::path& d) { return make(d, fs::perms(0777)) / "io.t"; },
       "others can write {dir} (mode 0777); make it writable only by you: chmod o-w '{dir}'"},
      {"below a shared folder", false,
       [&](const fs::path& d) { return make(make(make(d, fs::perms(0777)) / "data", fs::perms(0700)) / "io.t", fs::perms(0700)); },
       "others can write {dir} (mode 0777); make it writable only by you: chmod o-w '{dir}'"},
      {"a link to a private folder", false,
       [&](const fs::path& d) {
         fs::create_directory_symlink(make(d / "disk/io.t", fs::perms(0700)), make(d / "home", fs::perms(0755)) / "io.t");
         return d / "home/io.t";
       },
       ""},
      {"a link to a folder in a shared folder", false,
       [&](const fs::path& d) {
         fs::create_directory_symlink(make(make(d / "disk", fs::perms(0777)) / "io.t", fs::perms(0700)), make(d / "home", fs::perms(0755)) / "io.t");
         return d / "home/io.t";
       },
       "others can write {dir}/disk (mode 0777); make it writable only by you: chmod o-w '{dir}/disk'"},
      {"in a linked folder", false,
       [&](const fs::path& d) {
         make(d / "disk/io.t", fs::perms(0700));
         fs::create_directory_symlink(d / "disk", d / "link");
         return d / "link/io.t";
       },
       ""},
      {"in a linked shared folder", false,
       [&](const fs::path& d) {
         make(make(d / "disk", fs::perms(0777)) / "io.t", fs::perms(0700));
         fs::create_directory_symlink(d / "disk", d / "link");
         return d / "link/io.t";
       },
       "others can write {dir}/disk (mode 0777); make it writable only by you: chmod o-w '{dir}/disk'"},
      {"a link to what is not there", false,
       [&](const fs::path& d) {
         make(d / "disk", fs::perms(0755));  // the empty mount point of a disk that is not mounted
         fs::create_directory_symlink(d / "disk/io.t", make(d / "home", fs::perms(0755)) / "io.t");
         return d / "home/io.t";
       },
       "{dir}/home/io.t is a link to {dir}/disk/io.t, which is not there"},
      {"in a folder that is a link to what is not there", false,
       [&](const fs::path& d) {
         fs::create_directory_symlink("../gone/share", make(d / "home", fs::perms(0755)) / "share");
         return d / "home/share/io.t";
       },
       "{dir}/home/share is a link to {dir}/gone/share, which is not there"},
      {"in a folder another user can write through its access list", false,
       [&](const fs::path& d) {
         set_access_list(make(d, fs::perms(0755)), "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx");
         return make(d / "io.t", fs::perms(0700));
       },
       "the user {their} (uid 65534) can write {dir} through its access list; make it writable only by you: setfacl -x u:{their} '{dir}'"},
      {"in a folder a group that holds another user can write through its access list", false,
       [&](const fs::path& d) {
         set_access_list(make(d, fs::perms(0755)), ("u::rwx,g::r-x,o::r-x,g:" + std::to_string(shared_group) + ":rwx,m::rwx"));
         return make(d / "io.t", fs::perms(0700));
       },
       "the group {shared} (gid {shared_gid}) can write {dir} through its access list; make it writable only by you: setfacl -x g:{shared} '{dir}'"},
      {"in a folder whose access list names another user but whose mask lets nobody else write", false,
       [&](const fs::path& d) {
         set_access_list(make(d, fs::perms(0755)), "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::r-x");
         return make(d / "io.t", fs::perms(0700));
       },
       ""},
      {"written by another user through its access list", false,
       [&](const fs::path& d) {
         const auto base = make(make(d, fs::perms(0755)) / "io.t", fs::perms(0700));
         set_access_list(base, "u::rwx,g::---,o::---,u:65534:rwx,m::rwx");
         return base;
       },
       "the user {their} (uid 65534) can write it through its access list; make it writable only by you: setfacl -x u:{their} '{dir}/io.t'"},
      // A home made under umask 002, where the user's own group writes every folder.
      {"written by its own group", true, [&](const fs::path& d) { return make(make(d, fs::perms(0775)) / "io.t", fs::perms(0775)); }, ""},
      {"written by a group that holds another user", true,
       [&](const fs::path& d) {
         const auto base = make(make(d, fs::perms(0755)) / "io.t", fs::perms(0775));
         give(base, ::geteuid(), shared_group);
         return base;
       },
       "the group {shared} (gid {shared_gid}) can write it (mode 0775); make it writable only by you: chmod g-w '{dir}/io.t'"},
      {"in a folder a group that holds another user can write", true,
       [&](const fs::path& d) {
         give(make(d, fs::perms(0770)), ::geteuid(), shared_group);
         return make(d / "io.t", fs::perms(0700));
       },
       "the group {shared} (gid {shared_gid}) can write {dir} (mode 0770); make it writable only by you: chmod g-w '{dir}'"},
      {"in a folder a group with no entry can write", true,
       [&](const fs::path& d) {
         give(make(d, fs::perms(0770)), ::geteuid(), unlisted);
         return make(d / "io.t", fs::perms(0700));
       },
       "the group with gid {unlisted}, which is not in the group list, can write {dir} (mode 0770); make it writable only by you: "
       "chmod g-w '{dir}'"},
      {"another user's", true,
       [&](const fs::path& d) {
         const auto base = make(make(d, fs::perms(0755)) / "io.t", fs::perms(0700));
         give(base, theirs, theirs);
         return base;
       },
       "it belongs to another user (uid 65534)"},
      {"a link to another user's folder", true,
       [&](const fs::path& d) {
         give(make(d / "theirs", fs::perms(0700)), theirs, theirs);
         fs::create_directory_symlink(d / "theirs", make(d / "home", fs::perms(0755)) / "io.t");
         return d / "home/io.t";
       },
       "{dir}/theirs belongs to another user (uid 65534)"},
      {"below a folder of another user's", true,
       [&](const fs::path& d) {
         give(make(d, fs::perms(0755)), theirs, theirs);
         return make(make(d / "data", fs::perms(0700)) / "io.t", fs::perms(0700));
       },
       "{dir} belongs to another user (uid 65534)"},
      {"another user's link in a sticky shared folder", true,
       [&](const fs::path& d) {
         fs::create_directory_symlink(make(d / "disk/io.t", fs::perms(0700)), make(d / "shared", fs::perms(01777)) / "io.t");
         give(d / "shared/io.t", theirs, theirs);
         return d / "shared/io.t";
       },
       "{dir}/shared/io.t is a link of another user (uid 65534) in a folder others can write"},
  };
  for (const auto& c : cases) {
    if (c.root_only && !root) continue;
    const fs::path dir = root_ / "bases" / c.name;
    fs::create_directories(dir.parent_path());
    const fs::path base = c.lay_out(dir);
    const std::string expected = filled(c.refusal, {{"{dir}", dir.string()}, {"{their}", their_name}, {"{shared}", shared_name},
                                                    {"{shared_gid}", std::to_string(shared_group)}, {"{unlisted}", std::to_string(unlisted)}});
    EXPECT_EQ(private_base_refusal(base).value_or(""), expected) << c.name;
  }
}

// A user id and name no account or group has, for a child to run as.
struct TestUser {
  uid_t id = 4242;
  std::string name;
  TestUser() {
    while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) ++id;
    name = "avno-test-" + std::to_string(id);
  }
};

// What `judge` answers in a child that runs as `user` (in the group of the same id), with the
// machine's account and group lists, plus `account_line` and `group_line`, bound over them in a
// mount namespace of the child's. The copies are in `lists` (made here), the group list the
// user's to change.
std::string judged_as(const TestUser& user, const fs::path& lists, const std::string& account_line, const std::string& group_line,
                      const std::function<std::string()>& judge) {
  fs::create_directories(lists);
  const auto copy_with = [&](const char* list, const std::string& line) {
    std::ifstream in(fs::path("/etc") / list);
    std::ofstream(lists / list) << in.rdbuf() << line;
    fs::permissions(lists / list, fs::perms(0644));
  };
  copy_with("passwd", account_line);
  copy_with("group", group_line);
  EXPECT_EQ(::chown((lists / "group").c_str(), user.id, user.id), 0);
  int answers[2];
  if (::pipe(answers) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answers[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(4);
    for (const char* list : {"passwd", "group"}) {
      if (::mount((lists / list).c_str(), (fs::path("/etc") / list).c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(5);
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.id) != 0 || ::setuid(user.id) != 0) ::_exit(2);
    const std::string text = judge();
    ::_exit(::write(answers[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(answers[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(answers[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(answers[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

// The rule is that of the user who runs the program, not root's: folders of root's on the way
// are theirs to trust, but a base of root's is another user's, and only their own group may
// write their folders: the primary group named as they are, listing nobody else. A group or an
// account the lists do not hold, or a member listed beside them (even one with no account), may
// be anyone's. Judged in a child that runs as a user of its own, with account and group lists of
// the case's bound over the machine's in a mount namespace of the child's.
TEST_F(RuntimeFolderTest, TheRuleIsThatOfTheUserWhoRunsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run as another user";
  const TestUser user;
  const std::string& name = user.name;
  const std::string id = std::to_string(user.id);
  ASSERT_EQ(::getpwnam("ghost-of-avno"), nullptr);
  const passwd* other = ::getpwuid(65534);
  const gid_t shared_group = other != nullptr ? other->pw_gid : 65534;
  const group* shared = ::getgrgid(shared_group);
  const std::string shared_words = "the group " + std::string(shared != nullptr ? shared->gr_name : "") + " (gid " +
                                   std::to_string(shared_group) + ")";
  const fs::path dir = root_ / "as-user";
  const auto make = [](const fs::path& path, fs::perms mode, uid_t uid, gid_t gid) {
    fs::create_directories(path);
    fs::permissions(path, mode);
    EXPECT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    return path;
  };
  make(dir, fs::perms(0755), 0, 0);
  const fs::path home = make(make(dir / "home", fs::perms(0775), user.id, user.id) / "io.t", fs::perms(0775), user.id, user.id);
  const std::vector<std::pair<fs::path, std::string>> folders = {
      {make(dir / "grouped", fs::perms(0775), user.id, shared_group),
       shared_words + " can write it (mode 0775); make it writable only by you: chmod g-w '" + (dir / "grouped").string() + "'"},
      {make(dir / "roots", fs::perms(0700), 0, 0), "it belongs to another user (uid 0)"},
      {make(make(dir / "roots-shared", fs::perms(0775), 0, shared_group) / "io.t", fs::perms(0700), user.id, user.id),
       shared_words + " can write " + (dir / "roots-shared").string() + " (mode 0775); as root, make it writable only by root: chmod g-w '" +
           (dir / "roots-shared").string() + "'"},
  };
  const std::string fix = " can write " + (dir / "home").string() + " (mode 0775); make it writable only by you: chmod g-w '" +
                          (dir / "home").string() + "'";
  const std::string account = name + ":x:" + id + ":" + id + "::/:/bin/false\n";
  const struct {
    const char* what;
    std::string account_line, group_line;  // added to copies of the machine's lists
    std::string home_refusal;              // for a folder in the user's home of mode 0775, in their own group
  } cases[] = {
      {"the user's own group", account, name + ":x:" + id + ":\n", ""},
      {"the user's own group listing the user", account, name + ":x:" + id + ":" + name + "\n", ""},
      {"the user's own group listing a member with no account", account, name + ":x:" + id + ":ghost-of-avno\n",
       "the group " + name + " (gid " + id + ", with ghost-of-avno)" + fix},
      {"a primary group with no entry", account, "", "the group with gid " + id + ", which is not in the group list," + fix},
      {"a primary group named otherwise", account, "avno-team-" + id + ":x:" + id + ":\n", "the group avno-team-" + id + " (gid " + id + ")" + fix},
      {"a user with no account", "", name + ":x:" + id + ":\n", "the group " + name + " (gid " + id + ")" + fix},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = judged_as(user, root_ / "lists" / std::to_string(++number), c.account_line, c.group_line, [&] {
      std::string text = private_base_refusal(home).value_or("") + "\n";
      for (const auto& [folder, _] : folders) text += private_base_refusal(folder).value_or("") + "\n";
      return text;
    });
    std::istringstream lines(text);
    std::string got;
    std::getline(lines, got);
    EXPECT_EQ(got, c.home_refusal);
    for (const auto& [folder, expected] : folders) {
      std::getline(lines, got);
      EXPECT_EQ(got, expected) << folder;
    }
  }
}

// The account and group lists are read once a run for each kind of folder, not again at every
// file written below it: a run goes on with the lists as it first found them.
TEST_F(RuntimeFolderTest, TheListsAreReadOnceARun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run as another user";
  const TestUser user;
  const std::string id = std::to_string(user.id);
  fs::create_directories(root_ / "once/home/io.t");
  for (const fs::path& folder : {root_ / "once/home", root_ / "once/home/io.t"}) {
    fs::permissions(folder, fs::perms(0775));
    ASSERT_EQ(::chown(folder.c_str(), user.id, user.id), 0);
  }
  const fs::path lists = root_ / "once/lists";
  const std::string text = judged_as(user, lists, user.name + ":x:" + id + ":" + id + "::/:/bin/false\n", user.name + ":x:" + id + ":\n", [&] {
    std::string text = private_base_refusal(root_ / "once/home/io.t").value_or("") + "\n";
    // Another member listed in the user's group from now on.
    std::ifstream in(lists / "group");
    std::stringstream listed;
    listed << in.rdbuf();
    const std::string own = user.name + ":x:" + id + ":\n";
    std::string changed = listed.str();
    if (const auto at = changed.find(own); at != std::string::npos) changed.replace(at, own.size(), user.name + ":x:" + id + ":ghost-of-avno\n");
    std::ofstream(lists / "group") << changed;
    return text + private_base_refusal(root_ / "once/home/io.t").value_or("") + "\n";
  });
  EXPECT_EQ(text, "\n\n");
}

// A folder is judged once a run, and again once it has changed: an access list given to another
// user afterwards, which leaves its mode as it was, is seen.
TEST_F(RuntimeFolderTest, AFolderChangedSinceItWasJudgedIsJudgedAgain) {
  const fs::path dir = folder("changed", fs::perms(0755));
  // The mask lets the group write; neither the owning group nor the other user may.
  set_access_list(dir, "u::rwx,g::r-x,o::r-x,u:65534:r-x,m::rwx");
  const fs::path base = folder("changed/io.t", fs::perms(0700));
  const auto mode = fs::status(dir).permissions();
  EXPECT_EQ(private_base_refusal(base).value_or(""), "");
  set_access_list(dir, "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx");
  ASSERT_EQ(fs::status(dir).permissions(), mode);
  EXPECT_NE(private_base_refusal(base).value_or("").find("can write " + dir.string() + " through its access list"), std::string::npos)
      << private_base_refusal(base).value_or("");
}

// A data folder another user can swap holds neither the lock nor the socket of a run without a
// runtime folder, and no document goes below a local data folder of that kind.
TEST_F(RuntimeFolderTest, AFolderOthersCanWriteHoldsNeitherLockNorDocuments) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto shared = folder("shared", fs::perms(0777));
  ::setenv("XDG_DATA_HOME", shared.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", shared.c_str(), 1);
  const PathService paths("io.t", "/res");
  EXPECT_EQ(paths.instance_dir(), paths.temp_dir() / ("io.t-" + std::to_string(::getuid())));
  auto refused = paths.make_private_temp_dir();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the folder " + (shared / "io.t").string() + " is not a private folder of this user");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  const PathService own("io.t", "/res");
  EXPECT_EQ(own.instance_dir(), root_ / ".local/share/io.t/instance");
}

}  // namespace
}  // namespace avno::shell
