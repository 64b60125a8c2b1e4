#include "desktop/commands/llm/generate_chat_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

#include "assistant/llm/generation_jobs.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/todo/local_zone.h"
#include "assistant/todo/todo_candidates.h"
#include "desktop/commands/llm/llm_commands.h"
#include "libs/build_paths/build_paths.h"
#include "libs/log/panic.h"

namespace avno::desktop::llm {
namespace {

using ::avno::build_paths::resource_dir;

records::ChatRequest forced_request() {
  records::ChatRequest r;
  r.messages = {{"user", "go", {}}};
  r.grammar = "root ::= \"one two three four five six seven eight nine ten\"";
  r.max_tokens = 200;
  return r;
}

records::ToolCall call(const char* name) {
  records::ToolCall c;
  c.name = name;
  return c;
}

TEST(MergePartialResults, JoinsTwoPasses) {
  records::GenerationSummary a{1, 100, 40, 900, records::FinishReason::eog, std::nullopt};
  records::GenerationSummary b{1, 120, 30, 1500, records::FinishReason::stop_sequence, std::nullopt};
  auto plain = merge_partial_results(a, b);
  EXPECT_EQ(plain.prompt_tokens, 220);
  EXPECT_EQ(plain.generated_tokens, 70);
  EXPECT_EQ(plain.total_time_ms, 1500);
  EXPECT_EQ(plain.finish_reason, records::FinishReason::stop_sequence);
  EXPECT_FALSE(plain.tools);

  auto absent = b;
  absent.generated_tokens.reset();
  EXPECT_FALSE(merge_partial_results(a, absent).generated_tokens);
  auto huge = a;
  huge.prompt_tokens = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(merge_partial_results(huge, b).prompt_tokens,
            std::numeric_limits<int32_t>::min() + 119);  // wraps

  a.tools = records::ToolOutcome{{call("list_todos")}, 0.9f, false, 2};
  auto first_only = merge_partial_results(a, b);  // only the first pass had tools
  ASSERT_TRUE(first_only.tools);
  EXPECT_EQ(first_only.tools->calls, a.tools->calls);
  EXPECT_EQ(first_only.tools->call_probability, 0.9f);
  EXPECT_EQ(first_only.tools->rejected_steps, 2u);

  struct Case {
    const char* name;
    records::ToolOutcome second;
    std::vector<std::string> calls;
    std::optional<float> probability;
    bool abstained;
  };
  const std::vector<Case> cases = {
      {"second calls: the smaller probability", {{call("add_todo")}, 0.6f, true, 1},
       {"list_todos", "add_todo"}, 0.6f, true},
      {"second calls without a probability", {{call("add_todo")}, std::nullopt, false, 1},
       {"list_todos", "add_todo"}, std::nullopt, false},
      {"a NaN gives the other", {{call("add_todo")}, NAN, false, 1}, {"list_todos", "add_todo"}, 0.9f, false},
      {"second makes no call: the first's probability", {{}, 0.1f, false, 1}, {"list_todos"}, 0.9f, false},
  };
  for (const auto& c : cases) {
    auto second = b;
    second.tools = c.second;
    auto merged = merge_partial_results(a, second);
    ASSERT_TRUE(merged.tools) << c.name;
    std::vector<std::string> names;
    for (const auto& made : merged.tools->calls) names.push_back(made.name);
    EXPECT_EQ(names, c.calls) << c.name;
    EXPECT_EQ(merged.tools->call_probability, c.probability) << c.name;
    EXPECT_EQ(merged.tools->abstained, c.abstained) << c.name;
    EXPECT_EQ(merged.tools->rejected_steps, 3u) << c.name;
  }
}

// The second pass gets what the first left of the allowance (8192 without max_tokens), compared
// as signed 32-bit numbers, and runs only when its prompt and that allowance fit the context.
TEST(SecondPass, AllowanceAndFit) {
  struct Case {
    std::optional<int32_t> max_tokens;
    std::optional<int32_t> generated;
    std::optional<int32_t> rest;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      {512, 100, 412},
      {std::nullopt, 100, 8092},
      {std::nullopt, 8191, 1},
      {std::nullopt, 8192, std::nullopt},
      {std::nullopt, 9000, std::nullopt},
      {512, std::nullopt, std::nullopt},
      {-1, 5, std::nullopt},       // a max_tokens above 2^31 - 1 reads as negative
      {kMax, -5, kMax},             // saturates instead of wrapping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(second_pass_allowance(c.max_tokens, c.generated), c.rest)
        << c.max_tokens.value_or(-99) << " " << c.generated.value_or(-99);
  }
  EXPECT_TRUE(second_pass_fits(100, 412, 512));
  EXPECT_FALSE(second_pass_fits(101, 412, 512));
  EXPECT_FALSE(second_pass_fits(std::numeric_limits<uint64_t>::max(), 1, 512));
}

class GenerateChatStream : public ::testing::Test {
 protected:
  void load_context() {
    ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(),
                               {engine::testing::tiny_model_files().chat.string(), 0, {}, {}})));
    ASSERT_TRUE(shell::block_on(llm_create_context(state_, resource_dir(), {})));
  }
  State state_;
  // Refuses every token, as the conversation commands do for an unknown preparation.
  const PreparationCheck conversations_ = [](uint64_t, uint64_t) -> std::expected<std::shared_ptr<avno::conversation::PreparedTurn>, CommandError> {
    return std::unexpected(CommandError{"Conversation or model changed; retry the reply", "conversation"});
  };
  const engine::StreamSink ignore_ = [](records::GenerationStreamItem) {};
};

TEST_F(GenerateChatStream, RefusesWithoutContextAndForUnknownPreparations) {
  auto no_context = shell::block_on(llm_generate_chat_stream(state_, conversations_, forced_request(),
                                             std::nullopt, ignore_));
  ASSERT_FALSE(no_context);
  EXPECT_EQ(no_context.error(), (CommandError{"Model context not loaded", "llm_not_ready"}));

  load_context();
  auto unknown = shell::block_on(llm_generate_chat_stream(state_, conversations_, forced_request(),
                                          std::string("token-1"), ignore_));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            (CommandError{"Conversation or model changed; retry the reply", "conversation"}));

  auto tools = forced_request();
  tools.grammar.reset();
  tools.max_tokens = 2;
  tools.tools = records::ToolRequest{{{"clear_all", "", {}}}};
  // The fixture's ChatML template has no tool-call format: the tools are not offered.
  auto answered = shell::block_on(llm_generate_chat_stream(state_, conversations_, tools, std::nullopt, ignore_));
  ASSERT_TRUE(answered) << answered.error().message;
  ASSERT_TRUE(answered->tools);
  EXPECT_TRUE(answered->tools->calls.empty());

  tools.tools->tools.clear();
  auto refused = shell::block_on(llm_generate_chat_stream(state_, conversations_, tools, std::nullopt, ignore_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (CommandError{"A tool request needs at least one tool", "invalid_input"}));
}

TEST_F(GenerateChatStream, CancelStopsTheRunningJob) {
  load_context();
  auto endless = forced_request();
  endless.grammar = "root ::= \"a \" root";  // never lets the reply end by itself
  std::thread canceller;
  const engine::StreamSink sink = [&](records::GenerationStreamItem item) {
    auto* piece = std::get_if<records::TextPiece>(&item);
    if (!piece || piece->text.empty() || canceller.joinable()) return;
    const uint64_t epoch = state_.retrieval_epoch->load();
    canceller = std::thread([&] { EXPECT_TRUE(shell::block_on(llm_cancel(state_, 0))); });
    // Hold the stream until the cancel-all has begun (it raises the epoch, then sets the flags).
    for (int i = 0; i < 10'000'000 && state_.retrieval_epoch->load() == epoch; ++i) {
      std::this_thread::yield();
    }
  };
  auto answer = shell::block_on(llm_generate_chat_stream(state_, conversations_, endless, std::nullopt, sink));
  ASSERT_TRUE(canceller.joinable());
  canceller.join();  // answers once the generation has released the permit
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (CommandError{"Generation cancelled", "cancelled"}));

  // The next reply runs to its end.
  std::string text;
  std::optional<records::GenerationSummary> done;
  auto ok = shell::block_on(llm_generate_chat_stream(state_, conversations_, forced_request(), std::nullopt,
                                     [&](records::GenerationStreamItem item) {
                                       if (auto* p = std::get_if<records::TextPiece>(&item)) text += p->text;
                                       if (auto* s = std::get_if<records::GenerationSummary>(&item)) done = *s;
                                     }));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(text, "one two three four five six seven eight nine ten");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->job_id, ok->job_id);
}

TEST_F(GenerateChatStream, ASinkPanicOnTheClosingItemIsAnsweredAsLlm) {
  load_context();
  const engine::StreamSink sink = [](records::GenerationStreamItem item) {
    if (std::holds_alternative<records::GenerationSummary>(item)) panic("window gone");
  };
  auto answer = shell::block_on(llm_generate_chat_stream(state_, conversations_, forced_request(), std::nullopt, sink));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (CommandError{"Generation panicked: window gone", "llm"}));
  // The permit was released: the next command runs.
  EXPECT_TRUE(shell::block_on(llm_generate_chat_stream(state_, conversations_, forced_request(), std::nullopt,
                                       ignore_)));
}

TEST_F(GenerateChatStream, APreparedTurnUsesItsOwnToolsAndKeepsTheReplyText) {
  // The scripted model answers "noted" greedily, without a grammar to compile.
  ASSERT_TRUE(
      shell::block_on(llm_load_model(state_, resource_dir(),
                     {engine::testing::tiny_model_files().scripted_chat.string(), 0, {}, {}})));
  ASSERT_TRUE(shell::block_on(llm_create_context(state_, resource_dir(), {})));
  auto turn = std::make_shared<avno::conversation::PreparedTurn>();
  turn->reply.lock_ignoring_poison()->reply_text = "stale";
  std::pair<uint64_t, uint64_t> epochs{99, 99};
  const PreparationCheck check = [&](uint64_t model, uint64_t retrieval)
      -> std::expected<std::shared_ptr<avno::conversation::PreparedTurn>, CommandError> {
    epochs = {model, retrieval};
    return turn;
  };
  records::ChatRequest request;
  request.messages = {{"user", "go", {}}};
  request.temperature = 0.0f;
  request.max_tokens = 16;
  request.tools = records::ToolRequest{{{"clear_all", "", {}}}};  // dropped: the turn has no tools
  std::string streamed;
  int done = 0;
  auto answer = shell::block_on(llm_generate_chat_stream(state_, check, request, std::string("token"),
                                         [&](records::GenerationStreamItem item) {
                                           if (auto* p = std::get_if<records::TextPiece>(&item)) streamed += p->text;
                                           if (std::holds_alternative<records::GenerationSummary>(item)) ++done;
                                         }));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(epochs, (std::pair<uint64_t, uint64_t>{state_.model_state_epoch.load(), state_.retrieval_epoch->load()}));
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(answer->tools);
  EXPECT_EQ(turn->reply.lock_ignoring_poison()->reply_text, streamed);
  EXPECT_EQ(streamed, "noted");
}

// A prepared to-do turn on the fixture model that lists the to-dos: the user asked to add one,
// so the listing earns a second pass when its allowance fits the 8192-token context.
class PreparedTodoTurn : public GenerateChatStream {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        shell::block_on(llm_load_model(state_, resource_dir(),
                       {engine::testing::tiny_model_files().list_call_chat.string(), 0, {}, {}})));
    ASSERT_TRUE(shell::block_on(llm_create_context(state_, resource_dir(), {8192, {}, {}, {}})));
    turn_ = std::make_shared<avno::conversation::PreparedTurn>();
    records::Todo water{*json::Uuid::parse("00000000-0000-4000-8000-0000000000a1"), "Water plants", std::nullopt,
                        std::nullopt, 1000, 1000, 1};
    const std::string asked = "add buy milk to my list";
    turn_->todo_context = todo::TodoToolContext{{water}, asked, 2000};
    turn_->tools = todo::build_todo_tool_request(turn_->todo_context->todos, asked, 2000, todo::local_time_zone());
    request_.messages = {{"user", asked, {}}};
    request_.temperature = 0.0f;
  }
  std::expected<records::GenerationSummary, CommandError> generate(const engine::StreamSink& extra = {}) {
    streamed_.clear();
    done_ = 0;
    const PreparationCheck check = [&](uint64_t, uint64_t)
        -> std::expected<std::shared_ptr<avno::conversation::PreparedTurn>, CommandError> { return turn_; };
    return shell::block_on(llm_generate_chat_stream(state_, check, request_, std::string("token"),
                                    [&](records::GenerationStreamItem item) {
                                      if (auto* p = std::get_if<records::TextPiece>(&item)) streamed_ += p->text;
                                      if (std::holds_alternative<records::GenerationSummary>(item)) ++done_;
                                      if (extra) extra(item);
                                    }));
  }
  std::string reply_text() { return turn_->reply.lock_ignoring_poison()->reply_text; }
  // A reply left over from an earlier turn, which a failed reply must not keep.
  void stale_reply() {
    auto reply = turn_->reply.lock_ignoring_poison();
    reply->reply_text = "stale";
    reply->reply_tools = records::ToolOutcome{};
  }
  // The reply ended with `error`: no "done" was sent and the turn holds nothing to save.
  void expect_failed(const std::expected<records::GenerationSummary, CommandError>& answer,
                     const CommandError& error) {
    ASSERT_FALSE(answer) << "answered " << answer->generated_tokens.value_or(-1) << " tokens";
    EXPECT_EQ(answer.error(), error);
    EXPECT_EQ(done_, 0);
    auto reply = turn_->reply.lock_ignoring_poison();
    EXPECT_EQ(reply->reply_text, "");
    EXPECT_FALSE(reply->reply_tools);
  }

  // A sink hook that queues `work` on the inference worker at the first pass's first prompt
  // progress, while that pass holds the worker: `work` runs once the pass's job has ended and
  // before any later job of the reply. It gets the job id and answers whether the worker goes on.
  engine::StreamSink between_passes(std::function<bool(engine::WorkerState&, int64_t)> work) {
    auto loaded = loaded_model_context(state_);
    EXPECT_TRUE(loaded);
    if (!loaded) return {};
    return [worker = loaded->worker, work = std::move(work),
            queued = false](records::GenerationStreamItem item) mutable {
      const auto* progress = std::get_if<records::PromptProgress>(&item);
      if (!progress || std::exchange(queued, true)) return;
      EXPECT_TRUE(worker->send(
          [work, id = progress->job_id](engine::WorkerState& s) { return work(s, id); }));
    };
  }

  std::shared_ptr<avno::conversation::PreparedTurn> turn_;
  records::ChatRequest request_;
  std::string streamed_;
  int done_ = 0;
};

TEST_F(PreparedTodoTurn, TheSecondPassRunsWithinTheRestOfTheAllowanceAndKeepsAllItStreamed) {
  request_.max_tokens = 400;
  auto answer = generate();
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(answer->tools);
  // The fixture's second pass starts the listing again, which its narrowed tools end: abstained.
  EXPECT_TRUE(answer->tools->abstained);
  ASSERT_TRUE(answer->generated_tokens);
  EXPECT_LE(*answer->generated_tokens, 400);
  EXPECT_EQ(done_, 1);
  EXPECT_EQ(reply_text(), streamed_);
}

TEST_F(PreparedTodoTurn, ASecondPassThatCannotFitTheContextIsSkipped) {
  request_.max_tokens.reset();  // 8192 left after the prompt never fits an 8192-token context
  auto answer = generate();
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(answer->tools);
  EXPECT_FALSE(answer->tools->abstained);
  ASSERT_EQ(answer->tools->calls.size(), 1u);
  EXPECT_EQ(answer->tools->calls[0].name, "list_to_dos");
  EXPECT_EQ(reply_text(), streamed_);
}

// The second pass may generate only what the first left of max_tokens. The fixture's second pass
// is one call that its narrowed tools end a step after its last token: with one token less than
// both passes took, it is cut inside that call, and its error is the reply's.
TEST_F(PreparedTodoTurn, TheSecondPassGetsOnlyWhatTheFirstLeft) {
  request_.max_tokens = 400;
  auto roomy = generate();
  ASSERT_TRUE(roomy) << roomy.error().message;
  ASSERT_TRUE(roomy->generated_tokens);
  const int32_t both = *roomy->generated_tokens;

  request_.max_tokens = both + 1;
  auto enough = generate();
  ASSERT_TRUE(enough) << enough.error().message;
  EXPECT_EQ(enough->generated_tokens, both);
  ASSERT_TRUE(enough->tools);
  EXPECT_TRUE(enough->tools->abstained);  // the second pass ran to the end of its call

  request_.max_tokens = both - 1;
  stale_reply();
  expect_failed(generate(), CommandError{"The model did not finish its tool call", "tool_call"});
}

// A second pass that fails ends the reply with its error: the first pass's outcome is not
// answered in its place, no "done" is sent and nothing is left to save.
TEST_F(PreparedTodoTurn, ASecondPassWhoseWorkerEndedFailsTheReply) {
  request_.max_tokens = 400;
  stale_reply();
  // The worker ends after the first pass, as it does when one of its jobs panics.
  expect_failed(generate(between_passes([](engine::WorkerState&, int64_t) { return false; })),
                CommandError{"Generation panicked", "panicked"});
}

// A cancel that lands once the first pass has ended: the second pass never starts (nothing more
// streams, not even its prompt's progress) and the reply answers as a cancelled one.
TEST_F(PreparedTodoTurn, ACancelBetweenThePassesEndsTheReplyCancelled) {
  request_.max_tokens = 400;
  stale_reply();
  std::atomic<int> items = 0;
  std::atomic<int> items_at_cancel = -1;
  const engine::StreamSink cancel = between_passes([&](engine::WorkerState&, int64_t job) {
    items_at_cancel = items.load();
    engine::cancel_generation_job(job);
    return true;
  });
  expect_failed(generate([&](records::GenerationStreamItem item) {
                  ++items;
                  cancel(std::move(item));
                }),
                CommandError{"Generation cancelled", "cancelled"});
  EXPECT_GT(items_at_cancel.load(), 0);
  EXPECT_EQ(items.load(), items_at_cancel.load());
}

}  // namespace
}  // namespace avno::desktop::llm
