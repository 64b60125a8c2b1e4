#include "assistant/llm/backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "assistant/llm/model.h"
#include "libs/log/backend_log.h"

namespace avno::llm {
namespace {

const std::filesystem::path kResources = AVNO_RESOURCE_DIR;

TEST(Backend, ConcurrentFirstCallersShareOneInitialisation) {
  std::vector<std::expected<void, std::string>> outcomes(8);
  std::vector<std::thread> threads;
  for (auto& outcome : outcomes) {
    threads.emplace_back([&outcome] { outcome = init_backend_once(kResources); });
  }
  for (auto& t : threads) t.join();
  for (const auto& outcome : outcomes) {
    EXPECT_TRUE(outcome) << "a second initialisation would report: " << outcome.error();
  }
  EXPECT_TRUE(backend_ready("/ignored/after/the/first/call"));
}

TEST(Backend, LibraryLinesReachTheBackendLog) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("avno-llm-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  log::set_log_path(dir / "backend.log");
  log::install_library_logger();

  auto loaded = load_model({"/nonexistent/routed.gguf", 0, {}, {}}, kResources);
  ASSERT_FALSE(loaded);
  std::ifstream in(dir / "backend.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("][llama.cpp] "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("/nonexistent/routed.gguf"), std::string::npos) << text.str();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace avno::llm
