// Every GoogleTest binary runs in a home of its own: HOME and the XDG folders point below a
// temporary folder made before the first test and removed after the last, so that what a case
// or a library writes in "the home" (the log's fallback file, a sound client's cookie) stays
// below the test's own folders and never reaches the home of whoever runs the tests. A case
// that needs a particular home sets its own.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "avno-test-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "no private home can be made below " << pattern;
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_CACHE_HOME", ".cache"},
                                       {"XDG_DATA_HOME", ".local/share"}, {"XDG_STATE_HOME", ".local/state"}}) {
      ::setenv(name, (home_ / folder).c_str(), 1);
    }
    const fs::path runtime = home_ / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

 private:
  fs::path home_;
};

const ::testing::Environment* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace
