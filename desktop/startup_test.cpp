#include "desktop/startup.h"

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

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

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
