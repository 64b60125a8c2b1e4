// The real preset files' template texts: each is recognised as its family and renders the family's
// prompt. The texts are fixtures in assistant/llm/testing/templates.
#include "assistant/llm/chat_template.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <stdlib.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include "assistant/llm/model.h"
#include "assistant/llm/test_log.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"
#include "libs/log/backend_log.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;
// The build supplies this folder through a macro. The test walks whatever it holds, so a new
// preset is picked up without being listed here.
const std::filesystem::path kTemplates = AVNO_TEMPLATE_FIXTURE_DIR;

// Binary mode keeps each byte as stored, which matters because a template is recognised by the
// digest of its exact text. A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A temporary folder that lives as long as the object. mkdtemp overwrites the X characters in
// place, so the pattern has to be a mutable string. When it fails, `path` stays empty, and a test
// must assert on that before it writes anything.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "avno-tmpl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  // The error_code overload reports a failed removal through `ignored` and does not throw out of
  // the destructor.
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Ends on a user turn, so a prompt rendered with `add_assistant` has to open a fresh reply after
// it. The earlier assistant turn shows how a finished reply is closed.
const std::vector<records::ChatMessage> kConversation = {
    {"system", "Be brief.", {}},
    {"user", "Hi", {}},
    {"assistant", "Hello!", {}},
    {"user", "Bye", {}},
};

// What each family's renderer writes for kConversation (the fixture's BOS text is "<s>").
const std::map<std::string, std::pair<TemplateFamily, std::string>> kFamilies = {
    {"lfm",
     {TemplateFamily::lfm,
      "<s><|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
      "<|im_start|>assistant\nHello!<|im_end|>\n<|im_start|>user\nBye<|im_end|>\n"
      "<|im_start|>assistant\n"}},
    {"gemma",
     {TemplateFamily::gemma,
      "<s><|turn>system\nBe brief.<turn|>\n<|turn>user\nHi<turn|>\n<|turn>model\nHello!<turn|>\n"
      "<|turn>user\nBye<turn|>\n<|turn>model\n"}},
    {"qwen",
     {TemplateFamily::qwen,
      "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
      "<|im_start|>assistant\nHello!<|im_end|>\n<|im_start|>user\nBye<|im_end|>\n"
      "<|im_start|>assistant\n<think>\n\n</think>\n\n"}},
};

// Checks each fixture twice: its raw text through template_family, then the same text embedded in
// a tiny model file and rendered from there.
TEST(TemplateFamilies, EveryPresetTemplateRendersAsItsFamily) {
  ASSERT_TRUE(std::filesystem::is_directory(kTemplates)) << kTemplates;
  ASSERT_TRUE(std::filesystem::is_directory(kTemplates)) << kTemplates;
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kTemplates)) {
    if (entry.path().extension() != ".jinja") continue;
    const std::string name = entry.path().filename().string();
    // The file name up to its first dash is the key, so "qwen-a.jinja" looks up "qwen". A name
    // without a dash keeps its extension in the key, finds nothing and fails the next assertion.
    const auto family = kFamilies.find(name.substr(0, name.find('-')));
    ASSERT_NE(family, kFamilies.end()) << name;
    const std::string text = read_file(entry.path());
    auto recognised = template_family(text);
    ASSERT_TRUE(recognised) << name << ": " << recognised.error().message();
    // Compares an optional with a family, so a result of "none", the answer for plain ChatML,
    // fails here too.
    EXPECT_EQ(*recognised, family->second.first) << name;

    const auto path = scratch.path / (name + ".gguf");
    ASSERT_TRUE(testing::write_tiny_chat_model(path, {}, text)) << name;
    auto model = load_model({path.string(), 0, {}, {}}, resource_dir());
    ASSERT_TRUE(model) << model.error().message();
    const llama_model* m = (*model)->get();
    // No override is passed, so the template has to come out of the model file written above.
    auto rendered = render_chat_prompt(m, kConversation, std::nullopt, true, pick_private_marker(m));
    ASSERT_TRUE(rendered) << name << ": " << rendered.error().message();
    EXPECT_EQ(rendered->text, family->second.second) << name;
    ASSERT_TRUE(rendered->tool_format) << name;
    EXPECT_EQ(*rendered->tool_format, family->second.first) << name;
    EXPECT_TRUE(model_supports_native_tools(m)) << name;
    ++seen;
  }
  // Without this count an empty folder would pass, since the loop would check nothing. Adding or
  // removing a fixture means changing the number.
  EXPECT_EQ(seen, 14u);
}

TEST(TemplateFamilies, AnUnknownTemplateIsRefusedAndLoggedOnceWithoutItsText) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::filesystem::path log_file = testing::test_log();
  // Unique per run, so that a log kept from an earlier run cannot hold its line already.
  const std::string text = scratch.path.string() + " {{ messages[0].content }} secret-body";
  // The digest is worked out here directly with libsodium, so the logged value is checked against
  // an independent result.
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  std::string hex;
  // Two digits per byte with a leading zero: byte 10 becomes "0a", and the 32 bytes give 64
  // characters.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  // The same text is refused twice. Both calls must return the full error, though the log may gain
  // a line for one of them.
  for (int i = 0; i < 2; ++i) {
    auto got = template_family(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), GenerationError::Kind::unsupported);
    EXPECT_EQ(got.error().message(),
              "This model's chat template is not supported by this version of Avno");
  }
  const std::string log = read_file(log_file);
  const std::string line =
      fmt::format("unsupported chat template sha256={} bytes={}", hex, text.size());
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log_file;
  // Searching again from one character past the first match finds any second copy of the line.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
  // The log may identify the template by digest and size, but must not contain its text.
  EXPECT_EQ(log.find(text), std::string::npos);
}

}  // namespace
}  // namespace avno::llm
