#include "assistant/llm/chat_generation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <utility>

#include "assistant/llm/execution.h"
#include "assistant/llm/generation_jobs.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"
#include "libs/log/panic.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// A fixed answer the grammar forces, so the random-weight model generates known text.
constexpr std::string_view kForced = "hello world, hello again";

records::ChatRequest forced_request(std::optional<int32_t> max_tokens) {
  records::ChatRequest r;
  r.messages = {{"user", "say it", {}}};
  r.grammar = fmt::format("root ::= \"{}\"", kForced);
  r.max_tokens = max_tokens;
  return r;
}

struct Collected {
  std::vector<records::GenerationStreamItem> items;
  std::string text() const {
    std::string out;
    for (const auto& item : items) {
      if (auto* piece = std::get_if<records::TextPiece>(&item)) out += piece->text;
    }
    return out;
  }
  std::vector<records::PromptProgress> progress() const {
    std::vector<records::PromptProgress> out;
    for (const auto& item : items) {
      if (auto* p = std::get_if<records::PromptProgress>(&item)) out.push_back(*p);
    }
    return out;
  }
};

class ChatGenerationTest : public ::testing::Test {
 protected:
  // Set up once for the suite, but from SetUp(): a failure then fails the test that met it,
  // where one inside SetUpTestSuite would be reported as every test of the suite skipped.
  static void set_up_shared() {
    auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
    ASSERT_TRUE(model) << model.error().message();
    auto worker = start_inference_worker(*model, {128, 1, {}, 16}, resource_dir());
    ASSERT_TRUE(worker) << worker.error().message();
    worker_ = new SharedWorker(*worker);
  }
  static void TearDownTestSuite() {
    delete worker_;
    worker_ = nullptr;
  }
  void SetUp() override {
    if (!std::exchange(shared_attempted_, true)) set_up_shared();
    ASSERT_TRUE(worker_ != nullptr) << "the suite's shared set-up failed (see the first test's failure)";
  }
  static inline bool shared_attempted_ = false;
  std::expected<records::GenerationSummary, GenerationError> run(records::ChatRequest request,
                                                                 Collected& out) {
    return run_generation_job(*worker_, std::move(request),
                              [&out](records::GenerationStreamItem item) { out.items.push_back(std::move(item)); });
  }
  static SharedWorker* worker_;
};
SharedWorker* ChatGenerationTest::worker_ = nullptr;

TEST_F(ChatGenerationTest, StreamsTextAndAnswersTheSummary) {
  Collected out;
  auto summary = run(forced_request(64), out);
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_GE(out.items.size(), 3u);
  const auto& first = std::get<records::TextPiece>(out.items.front());
  EXPECT_EQ(first.job_id, summary->job_id);
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(first.token_id, 0);
  EXPECT_EQ(std::get<records::GenerationSummary>(out.items.back()).job_id, summary->job_id);
  EXPECT_EQ(out.text(), kForced);
  EXPECT_EQ(summary->finish_reason, records::FinishReason::eog);
  ASSERT_TRUE(summary->prompt_tokens && summary->generated_tokens && summary->total_time_ms);
  // Prompt progress: from the kept tokens up to the whole prompt, in slices of the batch size.
  const auto progress = out.progress();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back().processed, static_cast<uint32_t>(*summary->prompt_tokens));
  EXPECT_EQ(progress.back().total, static_cast<uint32_t>(*summary->prompt_tokens));
  EXPECT_GT(progress.size(), static_cast<size_t>(*summary->prompt_tokens) / 16);
  EXPECT_FALSE(summary->tools.has_value());

  // The same prompt again keeps all but its last token in the context memory.
  Collected again;
  auto second = run(forced_request(64), again);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(again.progress().front().processed, static_cast<uint32_t>(*second->prompt_tokens) - 1);
  EXPECT_EQ(again.text(), kForced);
  EXPECT_GT(second->job_id, summary->job_id);
}

TEST_F(ChatGenerationTest, EndsAtTheOutputLimitAndAtStopSequences) {
  Collected limited;
  auto summary = run(forced_request(3), limited);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->finish_reason, records::FinishReason::output_limit);
  EXPECT_EQ(summary->generated_tokens, 3);
  EXPECT_TRUE(kForced.starts_with(limited.text()));
  EXPECT_FALSE(limited.text().empty());

  Collected nothing;
  auto zero = run(forced_request(-3), nothing);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->generated_tokens, 0);
  EXPECT_EQ(nothing.text(), "");

  auto request = forced_request(64);
  request.stop_sequences = std::vector<std::string>{"", "again", ", h"};
  Collected stopped;
  auto cut = run(std::move(request), stopped);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->finish_reason, records::FinishReason::stop_sequence);
  EXPECT_EQ(stopped.text(), "hello world");
}

TEST_F(ChatGenerationTest, MeasuresThePromptAsGenerationCountsIt) {
  Collected out;
  auto summary = run(forced_request(2), out);
  ASSERT_TRUE(summary);
  auto measured = measure_prompt(**worker_, forced_request(2));
  ASSERT_TRUE(measured) << measured.error().message();
  EXPECT_EQ(*measured, static_cast<uint64_t>(*summary->prompt_tokens));

  auto with_image = forced_request(2);
  with_image.image_paths = std::vector<std::string>{"a.png"};
  auto refused = measure_prompt(**worker_, with_image);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Text measurement does not count image positions");
}

TEST(ReplyCollectingSink, CollectsTextWithoutNulAndPassesEveryItemOn) {
  std::string reply;
  std::vector<records::GenerationStreamItem> passed;
  const StreamSink sink = reply_collecting_sink(
      reply, [&passed](records::GenerationStreamItem item) { passed.push_back(std::move(item)); });
  sink(records::TextPiece{1, std::string("a\0b", 3), 5});
  sink(records::PromptProgress{1, 2, 3});
  sink(records::TextPiece{1, "c", std::nullopt});
  EXPECT_EQ(reply, "abc");
  ASSERT_EQ(passed.size(), 3u);
  EXPECT_EQ(std::get<records::TextPiece>(passed[0]).text, std::string("a\0b", 3));
  EXPECT_TRUE(std::holds_alternative<records::PromptProgress>(passed[1]));
}

TEST_F(ChatGenerationTest, EndsAtTheContextSize) {
  auto request = forced_request(std::nullopt);
  request.grammar = "root ::= \"a \" root";  // never lets the reply end by itself
  Collected out;
  auto summary = run(std::move(request), out);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->finish_reason, records::FinishReason::context_limit);
  EXPECT_EQ(*summary->generated_tokens + *summary->prompt_tokens,
            static_cast<int32_t>((*worker_)->facts().context_size));
}

TEST_F(ChatGenerationTest, RefusalsAndPromptErrors) {
  struct Case {
    const char* name;
    records::ChatRequest request;
    GenerationError::Kind kind;
    const char* text;
  };
  auto with = [](auto set) {
    records::ChatRequest r = forced_request(8);
    set(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"tools and grammar", with([](auto& r) { r.tools = records::ToolRequest{}; r.image_paths = std::vector<std::string>{"a.png"}; }),
       GenerationError::Kind::invalid_input, "Tools cannot be combined with a custom grammar"},
      {"tools and images", with([](auto& r) { r.tools = records::ToolRequest{}; r.grammar.reset(); r.image_paths = std::vector<std::string>{"a.png"}; }),
       GenerationError::Kind::unsupported, "Tools are not available with images"},
      {"invalid tools", with([](auto& r) { r.tools = records::ToolRequest{}; r.grammar.reset(); }),
       GenerationError::Kind::invalid_input, "A tool request needs at least one tool"},
      {"images without a projector", with([](auto& r) { r.image_paths = std::vector<std::string>{"a.png"}; }),
       GenerationError::Kind::invalid_input, "mmproj_path is required when image_paths are provided"},
      {"two images, no marker", with([](auto& r) { r.image_paths = std::vector<std::string>{"a.png", "b.png"}; }),
       GenerationError::Kind::invalid_input, "Found 1 media markers but 2 images were provided"},
      {"two markers, one image", with([](auto& r) { r.messages[0].content = "<__media__> <__media__>"; r.image_paths = std::vector<std::string>{"a.png"}; }),
       GenerationError::Kind::invalid_input, "Found 2 media markers but 1 images were provided"},
      {"images without messages", with([](auto& r) { r.messages.clear(); r.image_paths = std::vector<std::string>{"a.png"}; }),
       GenerationError::Kind::invalid_input, "No chat messages provided"},
      {"bad grammar", with([](auto& r) { r.grammar = "nothing"; }), GenerationError::Kind::invalid_input,
       "Invalid grammar: Grammar root not found in grammar string"},
      {"prompt longer than the context", with([](auto& r) { r.messages[0].content = std::string(600, 'x'); }),
       GenerationError::Kind::prompt_too_long, nullptr},
  };
  for (const auto& c : cases) {
    Collected out;
    auto got = run(c.request, out);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name << ": " << got.error().message();
    if (c.text) {
      EXPECT_EQ(got.error().message(), c.text) << c.name;
    }
    EXPECT_FALSE(std::holds_alternative<records::GenerationSummary>(out.items.back())) << c.name;
  }
  // The worker stays usable after every refusal.
  Collected out;
  EXPECT_TRUE(run(forced_request(4), out));
}

TEST_F(ChatGenerationTest, AReleasedContextIsRevivedByTheNextRequest) {
  Collected warm;
  ASSERT_TRUE(run(forced_request(64), warm));
  // Give the context's memory back, as a memory rule would.
  auto released = submit_worker_job<void>(**worker_, [](WorkerState& state) -> std::expected<void, GenerationError> {
    std::lock_guard lock(state.generation_lock);
    state.context->release();
    return {};
  });
  ASSERT_TRUE(released);
  Collected out;
  auto summary = run(forced_request(64), out);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(out.text(), kForced);
  // Nothing of the earlier prompt survived the release, so nothing is reused.
  ASSERT_FALSE(out.progress().empty());
  EXPECT_EQ(out.progress().front().processed, 0u);
}

TEST_F(ChatGenerationTest, DecodingUnderAnExecutionRequestGivesTheSameText) {
  auto attach = [](bool on) {
    return submit_worker_job<void>(**worker_, [on](WorkerState& state) -> std::expected<void, GenerationError> {
      std::lock_guard lock(state.generation_lock);
      if (!on) {
        state.context->attach_cell(nullptr);
        return {};
      }
      auto cell = std::make_shared<ExecutionCell>();
      ExecutionSettings wanted = state.context->settings();
      wanted.generation_threads += 1;
      wanted.offload = false;
      cell->epoch = 1;
      cell->request = wanted;
      state.context->attach_cell(std::move(cell));
      return {};
    });
  };
  ASSERT_TRUE(attach(true));
  Collected out;
  auto summary = run(forced_request(64), out);
  ASSERT_TRUE(attach(false));
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(out.text(), kForced);
}

TEST_F(ChatGenerationTest, ToolsOnAModelWithoutAToolFormatAreNotOffered) {
  records::ChatRequest r = forced_request(8);
  r.grammar.reset();
  r.tools = records::ToolRequest{{{"clear_all", "", {}}}};
  Collected out;
  auto summary = run(r, out);
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_TRUE(summary->tools);
  EXPECT_TRUE(summary->tools->calls.empty());
  EXPECT_FALSE(summary->tools->call_probability);
  EXPECT_FALSE(summary->tools->abstained);
}

TEST_F(ChatGenerationTest, CancellationAndAFailingSink) {
  // Cancelled between registration and dispatch: the worker never sees the job.
  const StreamSink ignore = [](records::GenerationStreamItem) {};
  auto job = begin_generation_job(*worker_, ignore);
  cancel_generation_job(job->id());
  auto before = dispatch_generation(*job, forced_request(8), ignore);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), GenerationError::Kind::cancelled);

  // Cancelled by id while text streams: the job answers cancelled and sends no summary.
  Collected out;
  std::optional<int64_t> id;
  auto cancelled = run_generation_job(*worker_, forced_request(64), [&](records::GenerationStreamItem item) {
    if (auto* piece = std::get_if<records::TextPiece>(&item)) {
      if (!id) id = piece->job_id;
      if (!piece->text.empty()) cancel_generation_job(*id);
    }
    out.items.push_back(std::move(item));
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), GenerationError::Kind::cancelled);
  EXPECT_FALSE(std::holds_alternative<records::GenerationSummary>(out.items.back()));

  // A sink that panics on the first text: no further items, the job answers panicked.
  int after_panic = 0;
  bool panicked = false;
  auto failed = run_generation_job(*worker_, forced_request(64), [&](records::GenerationStreamItem item) {
    if (panicked) ++after_panic;
    auto* piece = std::get_if<records::TextPiece>(&item);
    if (piece && !piece->text.empty()) {
      panicked = true;
      panic("sink failed");
    }
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), GenerationError::Kind::panicked);
  EXPECT_EQ(after_panic, 0);

  // The next generation starts cleanly.
  Collected next;
  auto ok = run(forced_request(64), next);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(next.text(), kForced);
}

}  // namespace
}  // namespace avno::llm
