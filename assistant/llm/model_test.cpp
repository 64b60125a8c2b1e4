/*
 * Checks load_model's refusals, its error text and two successful loads of the fixture model, and
 * then the UTF-8 check by itself. The refusal cases are a table that pairs parameters with an
 * error code and the start of the message, using a scratch folder for the paths that exist but are
 * no regular files.
 */
#include "assistant/llm/model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <llama.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

TEST(LoadModel, RefusesBadArguments) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("avno-load-model-" + std::to_string(::getpid()));
  // Clears leftovers of an earlier process with the same id; mkfifo fails when its path already
  // exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.gguf");
  ASSERT_EQ(::mkfifo((dir / "pipe.gguf").c_str(), 0600), 0);
  struct Case {
    std::string_view name;
    ModelLoadParams params;
    std::string_view code;
    // Only a prefix, because after "Failed to load model: " the wording may be the library's own.
    std::string message_prefix;
  };
  const Case cases[] = {
      {"negative GPU layers",
       {testing::tiny_model_files().chat.string(), -1, {}, {}},
       "invalid_input",
       "n_gpu_layers must be >= 0"},
      {"missing file", {"/nonexistent/model.gguf", 0, {}, {}}, "llm", "Failed to load model: "},
      {"path that is not UTF-8", {"/tmp/\xFF.gguf", 0, {}, {}}, "llm", "Failed to load model: "},
      {"path with NUL", {std::string("/tmp/a\0b", 8), 0, {}, {}}, "llm", "Failed to load model: "},
      {"folder", {(dir / "folder.gguf").string(), 0, {}, {}}, "llm",
       "Failed to load model: " + (dir / "folder.gguf").string() + " is not a regular file"},
      {"pipe, which would block the load", {(dir / "pipe.gguf").string(), 0, {}, {}}, "llm",
       "Failed to load model: " + (dir / "pipe.gguf").string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    auto loaded = load_model(c.params, resource_dir());
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().code(), c.code) << c.name;
    EXPECT_TRUE(loaded.error().message().starts_with(c.message_prefix))
        << c.name << ": " << loaded.error().message();
  }
  std::filesystem::remove_all(dir);
}

// The fixed part of the message holds no path, so finding it shows that the library's log line was
// captured and passed on.
TEST(LoadModel, MissingFileNamesTheLibraryReason) {
  auto loaded = load_model({"/nonexistent/model.gguf", 0, {}, {}}, resource_dir());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find("/nonexistent/model.gguf"), std::string::npos)
      << loaded.error().message();
}

TEST(LoadModel, LoadsTheFixtureIndependently) {
  const auto path = testing::tiny_model_files().chat.string();
  // mmap is false and mlock absent, which load_mode turns into LLAMA_LOAD_MODE_NONE.
  auto first = load_model({path, 0, false, {}}, resource_dir());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE((*first)->cpu_only());
  // The opposite mix: layers and mmap absent, mlock true, which selects LLAMA_LOAD_MODE_MMAP_MLOCK
  // and leaves the layer count to the library.
  auto second = load_model({path, std::nullopt, {}, true}, resource_dir());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE((*second)->cpu_only()) << "the library default is all layers";
  // Loading one path twice gives two models; load_model shares nothing between calls.
  EXPECT_NE((*first)->get(), (*second)->get());
  EXPECT_GT(llama_model_n_params((*first)->get()), 0u);
}

TEST(LoadModel, PassableText) {
  EXPECT_TRUE(is_passable_text("/models/\xC3\xA9t\xC3\xA9.gguf"));
  EXPECT_FALSE(is_passable_text("\xC0\xAF"));      // overlong
  // Decodes as 0xD, 0x360, 0xD800, the first surrogate, so the bytes are well formed and only the
  // range test refuses them.
  EXPECT_FALSE(is_passable_text("\xED\xA0\x80"));  // surrogate
  // The lead E2 asks for three bytes and two are left.
  EXPECT_FALSE(is_passable_text("\xE2\x82"));      // cut short
}

}  // namespace
}  // namespace avno::llm
