// Tool calling end to end on a fixture model that carries a real Qwen-family template, so that
// the prompt offers tools in the model's native format and the grammar drives the call.
#include "assistant/llm/chat_generation.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/llm/tools/tool_test_fixtures.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;
const std::filesystem::path kTemplates = AVNO_TEMPLATE_FIXTURE_DIR;

struct ToolRun {
  std::vector<records::TextPiece> pieces;
  std::expected<records::GenerationSummary, GenerationError> summary =
      std::unexpected(GenerationError::Panicked());
  std::string text() const {
    std::string out;
    for (const auto& p : pieces) out += p.text;
    return out;
  }
};

class ToolGenerationTest : public ::testing::Test {
 protected:
  static std::filesystem::path template_source() { return kTemplates / "qwen-unsloth-gguf-small.jinja"; }
  // Set up once for the suite, but from SetUp(): a failure then fails the test that met it,
  // where one inside SetUpTestSuite would be reported as every test of the suite skipped.
  static void set_up_shared() {
    std::ifstream in(template_source(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string pattern = (std::filesystem::temp_directory_path() / "avno-tools-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = new std::filesystem::path(pattern);
    const auto path = *folder_ / "qwen.gguf";
    testing::TinyModelShape shape;
    shape.context_length = 2048;  // the tool block of the system message is long in byte tokens
    ASSERT_TRUE(testing::write_tiny_chat_model(path, shape, text.str()));
    auto model = load_model({path.string(), 0, {}, {}}, resource_dir());
    ASSERT_TRUE(model) << model.error().message();
    auto worker = start_inference_worker(*model, {2048, 2, {}, 512}, resource_dir());
    ASSERT_TRUE(worker) << worker.error().message();
    worker_ = new SharedWorker(*worker);
  }
  static void TearDownTestSuite() {
    delete worker_;
    worker_ = nullptr;
    if (folder_) std::filesystem::remove_all(*folder_);
    delete folder_;
    folder_ = nullptr;
  }
  static inline bool shared_attempted_ = false;
  void SetUp() override {
    if (!std::filesystem::exists(template_source())) GTEST_SKIP() << "the Qwen template text is not available";
    if (!std::exchange(shared_attempted_, true)) set_up_shared();
    ASSERT_TRUE(worker_ != nullptr) << "the suite's shared set-up failed (see the first test's failure)";
  }

  static records::ChatRequest tool_request(float min_probability, int32_t max_tokens) {
    records::ChatRequest r;
    r.messages = {{"user", "add milk to my list", {}}};
    // Bounded parameters only: free text from a random-weight model may never end.
    r.tools = records::ToolRequest{};
    r.tools->tools = {
        {"set_priority", "Set the priority",
         {testing::choice_param("priority", {"low", "high"}),
          testing::integer_param("count", 20, false)}},
        {"clear_all", "Remove all tasks", {}},
    };
    r.tools->max_calls = 2;
    r.tools->min_call_probability = min_probability;
    r.max_tokens = max_tokens;
    r.temperature = 0.0f;
    return r;
  }

  static ToolRun run(records::ChatRequest request) {
    ToolRun out;
    out.summary = run_generation_job(*worker_, std::move(request),
                                     [&out](records::GenerationStreamItem item) {
                                       if (auto* p = std::get_if<records::TextPiece>(&item)) {
                                         if (!p->text.empty()) out.pieces.push_back(*p);
                                       }
                                     });
    return out;
  }

  static SharedWorker* worker_;
  static std::filesystem::path* folder_;
};
SharedWorker* ToolGenerationTest::worker_ = nullptr;
std::filesystem::path* ToolGenerationTest::folder_ = nullptr;

TEST_F(ToolGenerationTest, AGrammarDrivenCallParsesIntoTheSummary) {
  auto got = run(tool_request(0.0f, 200));
  ASSERT_TRUE(got.summary) << got.summary.error().message();
  ASSERT_TRUE(got.summary->tools);
  const auto& tools = *got.summary->tools;
  ASSERT_FALSE(tools.calls.empty());
  EXPECT_LE(tools.calls.size(), 2u);  // max_calls
  for (const auto& call : tools.calls) {
    EXPECT_TRUE(call.name == "set_priority" || call.name == "clear_all") << call.name;
    if (call.name == "set_priority") {
      const auto& priority = std::get<std::string>(call.arguments.at("priority").value);
      EXPECT_TRUE(priority == "low" || priority == "high") << priority;
    }
  }
  ASSERT_TRUE(tools.call_probability);
  EXPECT_GE(*tools.call_probability, 0.0f);
  EXPECT_LE(*tools.call_probability, 1.0f);
  EXPECT_FALSE(tools.abstained);
  EXPECT_EQ(got.summary->finish_reason, records::FinishReason::eog);
  // A call is never shown as text.
  EXPECT_EQ(got.text(), "");
}

TEST_F(ToolGenerationTest, ACallCutOffByTheOutputLimitIsUnfinished) {
  auto got = run(tool_request(0.0f, 3));
  ASSERT_FALSE(got.summary);
  EXPECT_EQ(got.summary.error().kind(), GenerationError::Kind::tool_call);
  EXPECT_EQ(got.summary.error().message(), "The model did not finish its tool call");
}

TEST_F(ToolGenerationTest, BelowTheCallProbabilityTheModelAnswersInText) {
  auto got = run(tool_request(1.5f, 6));
  ASSERT_FALSE(got.summary);  // validation: the probability must lie in 0..1
  EXPECT_EQ(got.summary.error().message(), "Tool call probability must be between 0 and 1");

  records::ChatRequest request = tool_request(1.0f, 6);
  auto text = run(request);
  ASSERT_TRUE(text.summary) << text.summary.error().message();
  ASSERT_TRUE(text.summary->tools);
  EXPECT_TRUE(text.summary->tools->calls.empty());
  ASSERT_TRUE(text.summary->tools->call_probability);
  EXPECT_LT(*text.summary->tools->call_probability, 1.0f);
  // The call token is banned from ordinary sampling, so the text never opens a call.
  EXPECT_EQ(text.text().find("<tool_call>"), std::string::npos);
}

TEST_F(ToolGenerationTest, ACallToAToolOutsideTheAllowedListEndsTheCall) {
  for (const char* allowed : {"set_priority", "clear_all"}) {
    records::ChatRequest request = tool_request(0.0f, 200);
    request.tools->allowed = std::vector<std::string>{allowed};
    auto got = run(request);
    ASSERT_TRUE(got.summary) << got.summary.error().message();
    const auto& tools = *got.summary->tools;
    for (const auto& call : tools.calls) EXPECT_EQ(call.name, allowed);
    if (tools.abstained) {
      EXPECT_EQ(got.summary->finish_reason, records::FinishReason::stop_sequence);
    } else {
      EXPECT_FALSE(tools.calls.empty());
    }
  }
  // An empty allowed list offers no call at all.
  records::ChatRequest none = tool_request(0.0f, 4);
  none.tools->allowed = std::vector<std::string>{};
  auto got = run(none);
  ASSERT_TRUE(got.summary) << got.summary.error().message();
  EXPECT_TRUE(got.summary->tools->calls.empty());
  EXPECT_FALSE(got.summary->tools->call_probability);
}

}  // namespace
}  // namespace avno::llm
