#include "desktop/startup.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/headless_driver.h"
#include "desktop/program_env.h"
#include "libs/build_paths/build_paths.h"
#include "libs/log/panic.h"
#include "shell/testing/access_lists.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;
using shell::testing::set_access_list;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The messages of a log file, without the "[ms][target] " prefix, after checking that prefix.
std::vector<std::string> records(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  std::string line;
  const std::regex form(R"(\[[0-9]+\]\[([A-Za-z]+)\] (.*))");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, form)) out.push_back(m[1].str() + " " + m[2].str());
  }
  return out;
}

// Every file, folder and link below `root` with its mode and size (a link with where it leads),
// one a line, in order; the names in `left_out` (below `root`) are not listed.
std::string listing(const fs::path& root, const std::vector<fs::path>& left_out = {}) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path below = it->path().lexically_relative(root);
    if (std::ranges::find(left_out, below) != left_out.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::ostringstream line;
    line << below.string() << " " << std::oct << (st.st_mode & 07777) << std::dec << " ";
    if (S_ISLNK(st.st_mode)) line << "-> " << fs::read_symlink(it->path(), ec).string();
    else if (S_ISREG(st.st_mode)) line << st.st_size << " bytes";
    else line << "folder";
    lines.push_back(line.str());
  }
  std::ranges::sort(lines);
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-startup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    testing::make_runtime_dir(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the program headless with the given standard input; returns its exit code.
  // The shell command line that starts the program headless inside the test's own folders.
  std::string command(const std::string& name) const {
    return "cd '" + home_.string() + "' && " + testing::private_program_env_words(home_) + "'" +
           (::avno::build_paths::binary_dir() / "avno").string() + "' --headless >" + name +
           ".out 2>" + name + ".err";
  }

  // Runs the program headless with the given standard input; returns its exit code.
  int run_program(const std::string& input, std::string* out = nullptr) {
    std::ofstream(home_ / "stdin") << input;
    const int status = std::system((command("first") + " <stdin").c_str());
    if (out) *out = read_file(home_ / "first.out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits (bounded) until the data log holds `text`.
  bool wait_for_log(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (read_file(data_log()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path fallback_log() const { return home_ / ".local" / "state" / "io.orvi.avno" / "backend.log"; }
  fs::path data_log() const { return home_ / "d" / "io.orvi.avno" / "backend.log"; }

  fs::path home_;
};

TEST_F(StartupTest, HeadlessStartSetupAndTwofoldExitClean) {
  std::string out;
  ASSERT_EQ(run_program("", &out), 0);
  EXPECT_EQ(out, "{\"window\":\"main\",\"op\":\"show\"}\n");
  const auto fallback = records(fallback_log());
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_TRUE(fallback[0].starts_with("App ")) << fallback[0];

  const std::vector<std::string> exit_lines = {
      "App cleanup_for_exit start", "App cleared LLM model", "App cleared LLM context",
      "App cleared chat DB state", "App cleanup_for_exit complete"};
  std::vector<std::string> expected = {"App backend logging initialized path=" + data_log().string(),
                                       "App setup started", "App setup complete"};
  expected.insert(expected.end(), exit_lines.begin(), exit_lines.end());
  expected.insert(expected.end(), exit_lines.begin(), exit_lines.end());
  EXPECT_EQ(records(data_log()), expected);
  EXPECT_TRUE(fs::is_directory(home_ / "d" / "io.orvi.avno" / "notes" / "indexes"));
}

TEST_F(StartupTest, TheEarlyLogOfEarlierVersionsIsRemoved) {
  const auto early = home_ / "Library" / "Application Support" / "io.orvi.avno";
  fs::create_directories(early);
  std::ofstream(early / "backend.log") << "[1][App] from an earlier version\n";
  ASSERT_EQ(run_program(""), 0);
  EXPECT_FALSE(fs::exists(home_ / "Library"));
  const auto lines = records(data_log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "App removed the early log of earlier versions");
}

TEST_F(StartupTest, NotesThatCannotOpenAreDisabledAndStartGoesOn) {
  fs::create_directories(home_ / "d" / "io.orvi.avno");
  std::ofstream(home_ / "d" / "io.orvi.avno" / "notes") << "a file where the folder should be";
  ASSERT_EQ(run_program(""), 0);
  const auto lines = records(data_log());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "App setup started");
  EXPECT_TRUE(lines[2].starts_with("Notes initialization failed; Notes disabled error=")) << lines[2];
  EXPECT_EQ(lines[3], "App setup complete");
}

TEST_F(StartupTest, PanicWhileBuildingTheContextExits101WithOneRecord) {
  const auto home = home_;
  EXPECT_EXIT(
      {
        testing::use_private_program_env(home);
        StartOptions options;
        options.headless = true;
        options.build_context = [](const EmbeddedAssetTable&) -> GeneratedContext { panic("context broke"); };
        run_avno(options);
        std::exit(0);
      },
      ::testing::ExitedWithCode(101), "generated application context panicked");
  const auto lines = records(fallback_log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("App ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Panic thread=generated-context location=")) << lines[1];
  EXPECT_NE(lines[1].find(" message=context broke"), std::string::npos);
  // The backtrace stays inside its one record: its line feeds are written escaped.
  EXPECT_NE(lines[1].find("\\nbacktrace:\\n"), std::string::npos);
}

TEST_F(StartupTest, SecondLaunchHandsOverAndExits) {
  std::FILE* first = ::popen(command("first").c_str(), "w");  // its standard input stays open
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(wait_for_log("setup complete"));
  EXPECT_EQ(std::system((command("second") + " </dev/null --ignored-argument").c_str()), 0);
  EXPECT_TRUE(wait_for_log("App] additional launch received; focusing existing window"));
  const int status = ::pclose(first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(home_ / "first.out"),
            "{\"window\":\"main\",\"op\":\"show\"}\n{\"window\":\"main\",\"op\":\"show\"}\n"
            "{\"window\":\"main\",\"op\":\"unminimize\"}\n{\"window\":\"main\",\"op\":\"focus\"}\n");
  EXPECT_EQ(read_file(home_ / "second.out"), "");
  EXPECT_EQ(fs::status(home_ / "run" / "io.orvi.avno").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A runtime folder that is not used, and one that is not set, are named in the data folder's
// log, the one a person sends, and not only in the early log written before it is known.
TEST_F(StartupTest, TheDataLogSaysWhyNoRuntimeFolderIsUsed) {
  const std::string shared_reason = "XDG_RUNTIME_DIR " + (home_ / "run").string() +
                                    " is not used: its mode is 0755, not 0700; the instance lock and private files go "
                                    "below the data folders";
  const std::string unset_reason = "XDG_RUNTIME_DIR is not set; the instance lock and private files go below the data folders";
  const std::string avno = "'" + (::avno::build_paths::binary_dir() / "avno").string() + "' --headless </dev/null";
  const struct {
    std::string name, reason, command;
  } cases[] = {
      {"shared", shared_reason, testing::private_program_env_words(home_) + avno},
      {"unset", unset_reason, testing::private_program_env_words(home_) + "env -u XDG_RUNTIME_DIR " + avno},
  };
  fs::permissions(home_ / "run", fs::perms(0755));
  for (const auto& c : cases) {
    fs::remove_all(home_ / "d");
    fs::remove_all(home_ / ".local");
    ASSERT_EQ(std::system(("cd '" + home_.string() + "' && " + c.command + " >out 2>err").c_str()), 0) << c.name;
    const auto lines = records(data_log());
    EXPECT_EQ(std::ranges::count(lines, "App " + c.reason), 1) << c.name << ": " << read_file(data_log());
    EXPECT_EQ(std::ranges::count(records(fallback_log()), "App " + c.reason), 1) << c.name;
    EXPECT_EQ(fs::status(home_ / "run").permissions() & fs::perms::all, fs::perms(0755)) << c.name;
    EXPECT_FALSE(fs::exists(home_ / "run" / "io.orvi.avno")) << c.name;
  }
}

// The user who runs the tests may have any XDG folder set: every way a test starts the program
// keeps it to the test's own home, so the start record lands in the private fallback log and
// nothing reaches the user's folders.
TEST_F(StartupTest, EveryWayOfStartingTheProgramKeepsToItsOwnHome) {
  const fs::path user = home_.parent_path() / (home_.filename().string() + "-user");
  fs::remove_all(user);
  const char* variables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : variables) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::setenv(name, (user / name).c_str(), 1);
  }
  const std::pair<const char*, std::function<void()>> launchers[] = {
      {"shell command line", [&] { EXPECT_EQ(run_program(""), 0); }},
      {"headless driver", [&] { EXPECT_EQ(testing::HeadlessDriver(home_).exit_code(), 0); }},
  };
  for (const auto& [name, launch] : launchers) {
    fs::remove_all(home_ / ".local");
    launch();
    EXPECT_EQ(records(fallback_log()).size(), 1u) << name;
    EXPECT_FALSE(fs::exists(user)) << name << " wrote into the user's folders";
  }
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  fs::remove_all(user);
}

// Homes as people have them start, the program answers, and the data folder ends up private;
// a home where another user can change a folder on the way to the data folders (through its mode,
// its group or its access list), or whose data folder leads to what is not there, stops the start
// with the folder named, why and what to do. Each case is a home of its own, started as a person
// would start it (the data and cache folders at their defaults unless the case sets them).
TEST_F(StartupTest, EveryOrdinaryHomeStartsAndOneAnotherUserCanChangeDoesNot) {
  const bool root = ::geteuid() == 0;
  const uid_t theirs = 65534;
  const passwd* other = ::getpwuid(theirs);
  const std::string their_name = other != nullptr ? other->pw_name : std::to_string(theirs);
  const gid_t shared_group = other != nullptr ? other->pw_gid : theirs;  // a group that holds another user
  const group* shared = ::getgrgid(shared_group);
  const std::string shared_name = shared != nullptr ? shared->gr_name : std::to_string(shared_group);
  gid_t unlisted = 54321;  // a group no entry of the group list names
  while (::getgrgid(unlisted) != nullptr) ++unlisted;
  const group* own = ::getgrgid(::getegid());  // the group of the folders the test makes
  const std::string own_group = own != nullptr ? own->gr_name : "";
  const std::string ghost = "ghost-of-avno";  // a name no account has
  ASSERT_EQ(::getpwnam(ghost.c_str()), nullptr);
  const auto make = [](const fs::path& path, fs::perms mode) {
    fs::create_directories(path);
    fs::permissions(path, mode);
    return path;
  };
  const auto give = [](const fs::path& path, uid_t uid, gid_t gid) { EXPECT_EQ(::lchown(path.c_str(), uid, gid), 0) << path; };
  struct Case {
    const char* name;
    bool root_only;  // another user, or the test's own group holding nobody else (root's), is needed
    // Lays the case out in `dir` with the home at dir/home; answers what the case sets beside
    // the home ("XDG_DATA_HOME='...' ", or a command that starts the program) and may change the home.
    std::function<std::string(const fs::path& dir, fs::path& home)> lay_out;
    std::string refusal;  // empty: it starts; `{dir}` and `{home}` stand for the case's
    std::function<void(const fs::path& dir)> after = nullptr;  // what the start left, checked
    std::string temp = "run/io.orvi.avno/open-documents";  // the private temporary folder, below the home
  };
  const std::vector<Case> cases = {
      {"a home of mode 0755", false, [&](const fs::path&, fs::path& h) { make(h, fs::perms(0755)); return ""; }, ""},
      {"a home of mode 0700", false, [&](const fs::path&, fs::path& h) { make(h, fs::perms(0700)); return ""; }, ""},
      {"a home made under umask 002", true,
       [&](const fs::path&, fs::path& h) {
         for (const char* folder : {"", ".local", ".local/share", ".cache", ".config", ".local/share/io.orvi.avno"}) {
           make(h / folder, fs::perms(0775));
         }
         std::ofstream(h / ".local/share/io.orvi.avno/notes.json") << "{}";
         fs::permissions(h / ".local/share/io.orvi.avno/notes.json", fs::perms(0664));
         return "";
       },
       "",
       // The data folder and what an earlier run left there became private.
       [](const fs::path& d) {
         EXPECT_EQ(fs::status(d / "home/.local/share/io.orvi.avno").permissions(), fs::perms::owner_all);
         EXPECT_EQ(fs::status(d / "home/.local/share/io.orvi.avno/notes.json").permissions(), fs::perms(0600));
       }},
      {"a home whose share folder a group with another user can write", true,
       [&](const fs::path&, fs::path& h) {
         give(make(h / ".local/share", fs::perms(0775)), ::geteuid(), shared_group);
         return "";
       },
       "the data folder {home}/.local/share/io.orvi.avno is not a private folder of this user: the group " + shared_name +
           " (gid " + std::to_string(shared_group) + ") can write {home}/.local/share (mode 0775); make it writable only by you: "
           "chmod g-w '{home}/.local/share'"},
      {"a home whose share folder a group with no entry can write", true,
       [&](const fs::path&, fs::path& h) {
         give(make(h / ".local/share", fs::perms(0775)), ::geteuid(), unlisted);
         return "";
       },
       "the data folder {home}/.local/share/io.orvi.avno is not a private folder of this user: the group with gid " +
           std::to_string(unlisted) + ", which is not in the group list, can write {home}/.local/share (mode 0775); make it "
           "writable only by you: chmod g-w '{home}/.local/share'"},
      // The user's own group, as the group list says it with a member beside them that no
      // account has (a copy of the list bound over the machine's for the program alone).
      {"a home made under umask 002 whose group lists a member with no account", true,
       [&](const fs::path& d, fs::path& h) {
         for (const char* folder : {"", ".local", ".local/share"}) make(h / folder, fs::perms(0775));
         EXPECT_NE(own_group, "");
         std::ifstream in("/etc/group");
         std::ofstream out(d / "group");
         for (std::string line; std::getline(in, line);) {
           const bool listed = line.starts_with(own_group + ":");
           out << line << (listed ? (line.ends_with(":") ? "" : ",") + ghost : "") << "\n";
         }
         return "unshare -m --propagation private sh -c 'mount --bind \"$0\" /etc/group && exec \"$@\"' '" + (d / "group").string() + "' ";
       },
       "the data folder {home}/.local/share/io.orvi.avno is not a private folder of this user: the group " +
           own_group + " (gid " + std::to_string(::getegid()) +
           ", with " + ghost + ") can write {home} (mode 0775); make it writable only by you: chmod g-w '{home}'"},
      {"a home whose share folder another user can write through its access list", false,
       [&](const fs::path&, fs::path& h) {
         set_access_list(make(h / ".local/share", fs::perms(0755)), "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx");
         return "";
       },
       "the data folder {home}/.local/share/io.orvi.avno is not a private folder of this user: the user " + their_name +
           " (uid 65534) can write {home}/.local/share through its access list; make it writable only by you: setfacl -x u:" +
           their_name + " '{home}/.local/share'"},
      {"a home whose share folder a group with another user can write through its access list", false,
       [&](const fs::path&, fs::path& h) {
         set_access_list(make(h / ".local/share", fs::perms(0755)), "u::rwx,g::r-x,o::r-x,g:" + std::to_string(shared_group) + ":rwx,m::rwx");
         return "";
       },
       "the data folder {home}/.local/share/io.orvi.avno is not a private folder of this user: the group " + shared_name +
           " (gid " + std::to_string(shared_group) + ") can write {home}/.local/share through its access list; make it writable "
           "only by you: setfacl -x g:" + shared_name + " '{home}/.local/share'"},
      {"a home whose share folder's access list names another user who may only read", false,
       [&](const fs::path&, fs::path& h) {
         set_access_list(make(h / ".local/share", fs::perms(0755)), "u::rwx,g::r-x,o::r-x,u:65534:r-x,m::r-x");
         return "";
       },
       ""},
      // The home itself is not writable by them; the folders the start makes in it are not either,
      // the log's and the instance lock's (in the data folder, without a runtime folder) included.
      {"a home whose default access list gives another user write", false,
       [&](const fs::path&, fs::path& h) {
         set_access_list(make(h, fs::perms(0755)), "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx", ACL_TYPE_DEFAULT);
         return "env -u XDG_RUNTIME_DIR ";
       },
       "", nullptr, ".cache/io.orvi.avno/open-documents"},
      {"a data folder linked to another disk", false,
       [&](const fs::path& d, fs::path& h) {
         fs::create_directory_symlink(make(d / "disk/avno", fs::perms(0700)), make(h / ".local/share", fs::perms(0755)) / "io.orvi.avno");
         return "";
       },
       "", [](const fs::path& d) { EXPECT_TRUE(fs::exists(d / "disk/avno/backend.log")) << "the linked data folder holds the log"; }},
      {"a data folder linked to a disk that is not mounted", false,
       [&](const fs::path& d, fs::path& h) {
         make(d / "disk", fs::perms(0755));  // the empty mount point
         fs::create_directory_symlink(d / "disk/avno", make(h / ".local/share", fs::perms(0755)) / "io.orvi.avno");
         return "";
       },
       "the data folder {home}/.local/share/io.orvi.avno is a link to {dir}/disk/avno, which is not there. If it is on a disk, "
       "mount the disk and start Avno again; for a new, empty data folder there, make it first (mkdir -p '{dir}/disk/avno')",
       [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d / "disk")) << "a data folder was made under the mount point"; }},
      // The start's clean-up narrows what an earlier run left in the data folder, and not what a
      // link there leads to.
      {"a data folder holding a link to a file of the user's outside it", false,
       [&](const fs::path& d, fs::path& h) {
         std::ofstream(d / "mine.txt") << "the user's own";
         fs::permissions(d / "mine.txt", fs::perms(0644));
         fs::create_symlink(d / "mine.txt", make(h / ".local/share/io.orvi.avno", fs::perms(0700)) / "linked.txt");
         return "";
       },
       "", [](const fs::path& d) { EXPECT_EQ(fs::status(d / "mine.txt").permissions(), fs::perms(0644)); }},
      {"a data folder linked to another user's folder", true,
       [&](const fs::path& d, fs::path& h) {
         give(make(d / "theirs", fs::perms(0700)), theirs, theirs);
         fs::create_directory_symlink(d / "theirs", make(h / ".local/share", fs::perms(0755)) / "io.orvi.avno");
         return "";
       },
       "the data folder {home}/.local/share/io.orvi.avno is not a private folder of this user: {dir}/theirs belongs to "
       "another user (uid 65534)"},
      {"a cache folder linked to another disk", false,
       [&](const fs::path& d, fs::path& h) {
         fs::create_directory_symlink(make(d / "disk/cache", fs::perms(0755)), make(h, fs::perms(0755)) / ".cache");
         return "";
       },
       ""},
      {"a home reached through a link", false,
       [&](const fs::path& d, fs::path& h) {
         fs::create_directory_symlink(make(h, fs::perms(0700)), d / "link");
         h = d / "link";
         return "";
       },
       ""},
      {"a data home below a folder of another user's", true,
       [&](const fs::path& d, fs::path& h) {
         make(h, fs::perms(0700));
         give(make(d / "theirs", fs::perms(0755)), theirs, theirs);
         return "XDG_DATA_HOME='" + make(d / "theirs/data", fs::perms(0700)).string() + "' ";
       },
       "the data folder {dir}/theirs/data/io.orvi.avno is not a private folder of this user: {dir}/theirs belongs to "
       "another user (uid 65534)"},
      {"a data home in a sticky shared folder", false,
       [&](const fs::path& d, fs::path& h) {
         make(h, fs::perms(0700));
         return "XDG_DATA_HOME='" + (make(d / "shared", fs::perms(01777)) / "data").string() + "' ";
       },
       ""},
  };
  const std::string avno = "'" + (::avno::build_paths::binary_dir() / "avno").string() + "' --headless";
  const std::string resolve_temp = R"({"id":1,"cmd":"plugin:path|resolve_directory","args":{"directory":"Temp"}})";
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && !root) continue;
    const fs::path dir = make(home_ / "homes" / std::to_string(++number), fs::perms(0755));
    fs::path home = dir / "home";
    const std::string beside = c.lay_out(dir, home);
    testing::make_runtime_dir(home);
    std::ofstream(dir / "stdin") << resolve_temp << "\n";
    // The words set the test's data folder (home/d): a person's is at its default.
    const std::string command = "cd '" + dir.string() + "' && " + testing::private_program_env_words(home) +
                                "env -u XDG_DATA_HOME " + beside + avno + " <stdin >out 2>err";
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string expected = c.refusal;
    for (const auto& [name, value] : {std::pair{"{home}", home.string()}, std::pair{"{dir}", dir.string()}}) {
      for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name)) expected.replace(at, std::string(name).size(), value);
    }
    if (expected.empty()) {
      EXPECT_EQ(code, 0) << read_file(dir / "err");
      EXPECT_NE(read_file(dir / "out").find(R"({"id":1,"ok":")" + (home / c.temp).string()), std::string::npos)
          << read_file(dir / "out") << read_file(dir / "err");
    } else {
      EXPECT_EQ(code, 101);
      EXPECT_NE(read_file(dir / "err").find("Failed to setup app: " + expected + "\n"), std::string::npos) << read_file(dir / "err");
    }
    if (c.after) c.after(dir);
  }
}

// A data folder that another user made a link to a folder of this user's, or into a folder of
// theirs, or an earlier run's data folder in a share folder others can write, is refused before
// anything is done in it: the start's clean-up, which makes what an earlier run left private,
// leaves the folders as they were, and the log of the refused start is not written there.
TEST_F(StartupTest, ARefusedDataFolderIsLeftAsItWas) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    fs::perms share_mode;
    bool in_theirs;  // the project folder lies in a folder of another user's (root only)
    bool linked;     // the data folder is a link to the project folder, else an earlier run's
    std::string refusal;
  };
  const std::string others = "others can write {home}/.local/share (mode 0777); make it writable only by you: chmod o-w '{home}/.local/share'";
  const Case cases[] = {
      {"in a share folder others can write", fs::perms(0777), false, true, others},
      {"into a folder of another user's", fs::perms(0755), true, true, "{dir}/theirs belongs to another user (uid 65534)"},
      {"an earlier run's, in a share folder others can write", fs::perms(0777), false, false, others},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.in_theirs && !root) continue;
    const fs::path dir = home_ / "homes" / std::to_string(++number);
    const fs::path home = dir / "home";
    fs::create_directories(home / ".local/share");
    fs::permissions(home / ".local/share", c.share_mode);
    testing::make_runtime_dir(home);
    const fs::path holder = c.in_theirs ? dir / "theirs" : dir;
    const fs::path project = c.linked ? holder / "project" : home / ".local/share/io.orvi.avno";
    fs::create_directories(project / "sub");
    std::ofstream(project / "sub/file.txt") << "shared";
    for (const auto& [path, mode] : {std::pair{project, 0755}, std::pair{project / "sub", 0755}, std::pair{project / "sub/file.txt", 0644}}) {
      fs::permissions(path, fs::perms(mode));
    }
    if (!c.linked) {
      // What the window and the log of an earlier run keep there, private already.
      fs::create_directories(project / "webkit/mediakeys/v1");
      std::ofstream(project / "webkit/mediakeys/v1/salt") << "0123456789abcdef";
      std::ofstream(project / "backend.log") << "[1][App] an earlier run\n";
      for (const char* file : {"webkit/mediakeys/v1/salt", "backend.log"}) fs::permissions(project / file, fs::perms(0600));
    }
    if (c.in_theirs) {
      ASSERT_EQ(::chown(holder.c_str(), 65534, 65534), 0);
    }
    if (c.linked) fs::create_directory_symlink(project, home / ".local/share/io.orvi.avno");
    if (c.linked && root) {
      ASSERT_EQ(::lchown((home / ".local/share/io.orvi.avno").c_str(), 65534, 65534), 0);
    }
    // The start writes its early log (in the state folder) and its lock (in the runtime folder),
    // and nothing else.
    const std::vector<fs::path> left_out = {"home/.local/state", "home/run", "out", "err"};
    const std::string before = listing(dir, left_out);
    const std::string command = "cd '" + dir.string() + "' && " + testing::private_program_env_words(home) + "env -u XDG_DATA_HOME '" +
                                (::avno::build_paths::binary_dir() / "avno").string() + "' --headless </dev/null >out 2>err";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
    std::string expected = c.refusal;
    for (const auto& [name, value] : {std::pair{"{home}", home.string()}, std::pair{"{dir}", dir.string()}}) {
      for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name)) expected.replace(at, std::string(name).size(), value);
    }
    EXPECT_NE(read_file(dir / "err").find(expected), std::string::npos) << read_file(dir / "err");
    EXPECT_EQ(listing(dir, left_out), before);
    EXPECT_NE(read_file(home / ".local/state/io.orvi.avno/backend.log").find(expected), std::string::npos) << "the refusal is in the early log";
  }
}

TEST(SetupSeamsTest, NotesQuietPeriodOnlyHeadlessAndOnlyAPositiveWholeNumber) {
  struct Case {
    bool headless;
    const char* value;
    std::optional<std::int64_t> quiet_ms;
  };
  for (const Case& c :
       {Case{true, "20000", 20000}, Case{false, "20000", std::nullopt},
        Case{true, "", std::nullopt}, Case{true, "0", std::nullopt}, Case{true, "-5", std::nullopt},
        Case{true, "20s", std::nullopt}, Case{true, "99999999999999999999", std::nullopt}}) {
    ::setenv("AVNO_NOTES_QUIET_PERIOD_MS", c.value, 1);
    StartOptions options;
    options.headless = c.headless;
    EXPECT_EQ(setup_seams(options).notes_quiet_period_ms, c.quiet_ms)
        << c.headless << " " << c.value;
  }
  ::unsetenv("AVNO_NOTES_QUIET_PERIOD_MS");
  EXPECT_EQ(setup_seams({.headless = true}).notes_quiet_period_ms, std::nullopt);
}

TEST(SetupSeamsTest, PackListingHoldOnlyHeadless) {
  ::setenv("AVNO_PACK_LISTING_HOLD", "/tmp/hold", 1);
  EXPECT_EQ(setup_seams({.headless = true}).pack_listing_hold, "/tmp/hold");
  EXPECT_EQ(setup_seams({}).pack_listing_hold, std::nullopt);
  ::setenv("AVNO_PACK_LISTING_HOLD", "", 1);
  EXPECT_EQ(setup_seams({.headless = true}).pack_listing_hold, std::nullopt);
  ::unsetenv("AVNO_PACK_LISTING_HOLD");
  EXPECT_EQ(setup_seams({.headless = true}).pack_listing_hold, std::nullopt);
}

TEST(ContextThreadTest, RunsOnAnEightMebibyteStack) {
  size_t stack = 0;
  EmbeddedAssetTable assets;
  build_context_on_large_stack(
      [&](const EmbeddedAssetTable& a) {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_generated_context(a);
      },
      assets);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace avno::desktop

namespace avno::desktop {
namespace {

TEST(StartupWithoutDisplayTest, SaysSoAndServesNothingUnlessAskedToRunHeadless) {
  const auto home = std::filesystem::temp_directory_path() / ("avno-nodisplay-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  testing::make_runtime_dir(home);
  const std::string cmd = "cd '" + home.string() +
                          "' && printf '{\"id\":1,\"cmd\":\"system_info\",\"args\":{}}\\n' | " +
                          "env -u DISPLAY -u WAYLAND_DISPLAY " + testing::private_program_env_words(home) + "'" +
                          ::avno::build_paths::binary_dir().string() + "/avno' >out 2>err";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(home / "err"), "Avno: no display found. Start Avno on a desktop, or with --headless to answer "
                                      "JSON lines on standard input and output.\n");
  EXPECT_EQ(read_file(home / "out"), "");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace avno::desktop
