#include "assistant/llm/backend.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assistant/llm/model.h"
#include "assistant/llm/test_log.h"
#include "libs/build_paths/build_paths.h"
#include "libs/log/backend_log.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// The CPU variant the tensor library should choose on this processor: the highest of the built
// levels whose instructions it has all of (the library's own score asks the same of each).
std::string best_cpu_variant() {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("f16c") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("sse4.2");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw");
  if (avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni")) return "icelake";
  if (avx512) return "skylakex";
  if (avx2) return "haswell";
  if (__builtin_cpu_supports("sse4.2")) return "sse42";
  return "x64";
}

TEST(Backend, ConcurrentFirstCallersShareOneInitialisation) {
  std::vector<std::expected<void, std::string>> outcomes(8);
  std::vector<std::thread> threads;
  for (auto& outcome : outcomes) {
    threads.emplace_back([&outcome] { outcome = init_backend_once(resource_dir()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& outcome : outcomes) {
    EXPECT_TRUE(outcome) << "a second initialisation would report: " << outcome.error();
  }
  EXPECT_TRUE(backend_ready("/ignored/after/the/first/call"));
}

// Only one variant per x86-64 level is built; the one loaded must still be the best this
// processor runs (on an AVX2 machine without AVX-512, the AVX2 one), or generation slows down.
TEST(Backend, LoadsTheBestCpuVariantForThisProcessor) {
  ASSERT_TRUE(init_backend_once(resource_dir()));
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  ASSERT_NE(cpu, nullptr);
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(cpu);
  auto* features = ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features");
  ASSERT_NE(features, nullptr);
  Dl_info library{};
  ASSERT_NE(::dladdr(features, &library), 0);
  const std::string expected = best_cpu_variant();
  EXPECT_EQ(std::filesystem::path(library.dli_fname).filename().string(), "libggml-cpu-" + expected + ".so");

  // The features the loaded variant was compiled with agree with its name.
  bool avx2 = false, avx512 = false;
  for (auto* f = reinterpret_cast<ggml_backend_get_features_t>(features)(reg); f->name != nullptr; ++f) {
    avx2 |= std::string_view(f->name) == "AVX2";
    avx512 |= std::string_view(f->name) == "AVX512";
  }
  EXPECT_EQ(avx2, expected == "haswell" || expected == "skylakex" || expected == "icelake");
  EXPECT_EQ(avx512, expected == "skylakex" || expected == "icelake");
}

TEST(Backend, LibraryLinesReachTheBackendLog) {
  const auto& log_file = testing::test_log();
  ASSERT_FALSE(log_file.empty());
  log::install_library_logger();
  std::error_code none;
  const auto mark = std::filesystem::exists(log_file) ? std::filesystem::file_size(log_file, none) : 0;

  auto loaded = load_model({"/nonexistent/routed.gguf", 0, {}, {}}, resource_dir());
  ASSERT_FALSE(loaded);
  std::ifstream in(log_file);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str().substr(std::min<std::size_t>(mark, all.str().size()));
  EXPECT_NE(text.find("][llama.cpp] "), std::string::npos) << text;
  EXPECT_NE(text.find("/nonexistent/routed.gguf"), std::string::npos) << text;
}

}  // namespace
}  // namespace avno::llm
