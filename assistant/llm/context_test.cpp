/*
 * Tests context parameters and the code that saves, recreates, rebuilds and switches a live
 * context. The fixture evaluates all but the last token of a prompt. Tests then decode that last
 * token and compare the greedy choice that follows: the same choice before and after an operation
 * shows that the evaluated state came through. Decoding changes the context, so a test saves the
 * state first and restores or rebuilds it before decoding again. Memory probes with fixed answers
 * steer the memory checks.
 */
#include "assistant/llm/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assistant/llm/execution.h"
#include "assistant/llm/prompt_eval.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/llm/token_loop.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

TEST(InferenceContextParams, RefusesInOrder) {
  struct Case {
    ContextParams params;
    std::string message;
  };
  // Fields are context size, threads, generation threads and batch size. The first row has four
  // bad values and must report the context size, which pins the order of the checks. Later rows
  // make the earlier fields valid or absent to reach the next check.
  const Case cases[] = {
      {{0, -1, -1, -1}, "context_size must be > 0"},
      {{-5, {}, {}, {}}, "context_size must be > 0"},
      {{{}, 0, -1, 0}, "n_threads must be > 0"},
      {{{}, 2, 0, 0}, "n_threads_generation must be > 0"},
      {{{}, {}, {}, 0}, "n_batch must be > 0"},
      {{{}, {}, {}, -3}, "n_batch must be > 0"},
  };
  for (const auto& c : cases) {
    auto params = inference_context_params(c.params);
    ASSERT_FALSE(params) << c.message;
    EXPECT_EQ(params.error(), GenerationError::InvalidInput(c.message));
  }
}

TEST(InferenceContextParams, AppliesPresentValues) {
  const llama_context_params defaults = llama_context_default_params();
  auto absent = inference_context_params({});
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->n_ctx, defaults.n_ctx);
  EXPECT_EQ(absent->n_batch, defaults.n_batch);

  // The 6 goes to both thread counts and the 2 then replaces the generation count. The micro-batch
  // size has no argument here and stays at the library default.
  auto set = inference_context_params({1024, 6, 2, 64});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->n_ctx, 1024u);
  EXPECT_EQ(set->n_threads, 2);
  EXPECT_EQ(set->n_threads_batch, 6);
  EXPECT_EQ(set->n_batch, 64u);
  EXPECT_EQ(set->n_ubatch, defaults.n_ubatch);
}

}  // namespace
}  // namespace avno::llm

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// Reports the same amount whenever asked, so a test decides the outcome of a memory check
// regardless of the machine it runs on.
class FixedMemory : public MemoryProbe {
 public:
  explicit FixedMemory(uint64_t bytes) : bytes_(bytes) {}
  uint64_t available_bytes() override { return bytes_; }

 private:
  uint64_t bytes_;
};

// Leaves `holder_` with the state of `history_`, which is `prompt_` without its last token. The
// two must stay in step, because rebuilds evaluate `history_` again and next_token() decodes at
// the position right after it.
class ExecutionState : public ::testing::Test {
 protected:
  void SetUp() override {
    auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
    ASSERT_TRUE(model) << model.error().message();
    // Room for 128 tokens, one thread, and batches of at most 32 tokens.
    auto params = inference_context_params({128, 1, {}, 32});
    ASSERT_TRUE(params);
    auto holder = ContextHolder::create(*model, *params);
    ASSERT_TRUE(holder) << holder.error().message();
    holder_ = std::move(*holder);
    auto tokens = tokenize_prompt(holder_->model(), "<|im_start|>user\nhello world, hello again, and once more: hello world, hello again");
    ASSERT_TRUE(tokens);
    prompt_ = *tokens;
    ASSERT_GT(prompt_.size(), 40u);  // more than one rebuild chunk
    const std::vector<llama_token> head(prompt_.begin(), prompt_.end() - 1);
    // Steps by 32 to respect the batch size set above. With 45 tokens the chunks would be 0 to 32
    // and 32 to 45; `at` is both the offset and the position of a chunk's first token.
    for (std::size_t at = 0; at < head.size(); at += 32) {
      const std::size_t end = std::min(head.size(), at + 32);
      auto batch = build_token_batch(std::span(head).subspan(at, end - at),
                                     static_cast<llama_pos>(at), false, "test");
      ASSERT_TRUE(batch);
      ASSERT_EQ(llama_decode(holder_->context(), batch->get()), 0);
    }
    history_ = head;
  }

  // Decodes the prompt's last token and answers the greedy token after it.
  llama_token next_token() {
    // Takes position size - 1, directly after the history. This extends the context by one token,
    // so a second call needs the earlier state put back first.
    const llama_token last[] = {prompt_.back()};
    auto batch = build_token_batch(last, static_cast<llama_pos>(prompt_.size() - 1), true, "test");
    EXPECT_TRUE(batch);
    EXPECT_EQ(llama_decode(holder_->context(), batch->get()), 0);
    const llama_vocab* vocab = llama_model_get_vocab(holder_->model());
    // The batch holds a single token, so its logits are at index 0.
    const float* row = llama_get_logits_ith(holder_->context(), 0);
    return greedy_token({row, static_cast<std::size_t>(llama_vocab_n_tokens(vocab))});
  }

  std::unique_ptr<ContextHolder> holder_;
  std::vector<llama_token> prompt_;
  std::vector<llama_token> history_;
  // 64 GiB, against 1 MiB for the probe below.
  FixedMemory plenty_{uint64_t{64} << 30};
  FixedMemory scarce_{uint64_t{1} << 20};
};

TEST_F(ExecutionState, APreservedStateRestoresTheSameNextToken) {
  auto saved = preserve_inference_state(*holder_, plenty_, false);
  ASSERT_TRUE(saved) << saved.error().message();
  // Two checks: the outer one for an error, the inner one for a state actually being returned.
  ASSERT_TRUE(*saved);
  EXPECT_FALSE((*saved)->bytes.empty());
  // Taken after the save, so the saved state does not include the prompt's last token.
  const llama_token expected = next_token();

  // The new context starts from the saved bytes. Had it started empty, the next token would be
  // predicted without the history.
  ASSERT_TRUE(recreate_inference_context(*holder_, holder_->settings(), &**saved));
  EXPECT_EQ(next_token(), expected);

  // A state that does not fit the new context is refused and leaves no context behind.
  PreservedState broken = **saved;
  // Half the bytes cannot match the size that the state calls for, which forces the size mismatch.
  broken.bytes.resize(broken.bytes.size() / 2);
  auto refused = recreate_inference_context(*holder_, holder_->settings(), &broken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "Failed to restore inference state: state seq size mismatch: expected "))
      << refused.error().message();
  EXPECT_EQ(holder_->context(), nullptr);
}

// The error has its own kind, so a caller can tell a memory shortage from a library failure
// without reading the message.
TEST_F(ExecutionState, TooLittleMemoryIsRefusedBeforeCopying) {
  auto refused = preserve_inference_state(*holder_, scarce_, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GenerationError::Kind::insufficient_memory);
  EXPECT_EQ(refused.error().message(), "Insufficient memory for inference");
}

TEST_F(ExecutionState, ARebuildEvaluatesTheHistoryAgain) {
  auto saved = preserve_inference_state(*holder_, plenty_, false);
  ASSERT_TRUE(saved && *saved);
  const llama_token expected = next_token();
  // Undoes the decode made by next_token(), so the rebuild starts from a context that holds just
  // the history.
  ASSERT_TRUE(recreate_inference_context(*holder_, holder_->settings(), &**saved));

  std::atomic<bool> cancel = false;
  ASSERT_TRUE(rebuild_inference_state(*holder_, plenty_, {&history_, &cancel, nullptr, nullptr}, true));
  EXPECT_EQ(next_token(), expected);

  // The flag is set before the call, so the rebuild has to notice it instead of finishing. The
  // context is gone afterwards.
  cancel = true;
  auto cancelled = rebuild_inference_state(*holder_, plenty_, {&history_, &cancel, nullptr, nullptr}, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), GenerationError::Kind::cancelled);
  EXPECT_EQ(holder_->context(), nullptr);
  // `cancel` is still set, yet the shortage is what gets reported: memory is checked before
  // cancellation.
  auto short_of_memory = rebuild_inference_state(*holder_, scarce_, {nullptr, &cancel, nullptr, nullptr}, true);
  ASSERT_FALSE(short_of_memory);
  EXPECT_EQ(short_of_memory.error().kind(), GenerationError::Kind::insufficient_memory);
}

// The returned bool tells whether a context had to be made: false while one is live, true after a
// release.
TEST_F(ExecutionState, AReleasedContextIsRevivedOnce) {
  auto live = revive_inference_context(*holder_);
  ASSERT_TRUE(live);
  EXPECT_FALSE(*live);
  const ExecutionSettings before = holder_->settings();
  holder_->release();
  auto revived = revive_inference_context(*holder_);
  ASSERT_TRUE(revived) << revived.error().message();
  EXPECT_TRUE(*revived);
  ASSERT_NE(holder_->context(), nullptr);
  // Revived without host-operation offload; a context that had it keeps at most 32 per micro-batch.
  ExecutionSettings want = before;
  // A micro-batch of 512 would drop to 32 here, and one of 16 would stay 16. Without offload
  // before the release the size is unchanged.
  if (before.offload) want.micro_batch = std::min<uint32_t>(want.micro_batch, 32);
  want.offload = false;
  EXPECT_EQ(holder_->settings(), want);
  EXPECT_EQ(holder_->context_size(), llama_n_ctx(holder_->context()));

  // With a cell whose probe reports too little memory, nothing is created.
  auto cell = std::make_shared<ExecutionCell>();
  // Once a cell is attached, its probe decides whether there is memory for a revival. The same
  // call succeeded above without one.
  cell->probe = std::make_shared<FixedMemory>(uint64_t{1} << 20);
  holder_->attach_cell(cell);
  holder_->release();
  auto refused = revive_inference_context(*holder_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GenerationError::Kind::insufficient_memory);
  EXPECT_EQ(holder_->context(), nullptr);
}

TEST_F(ExecutionState, TheGuardSwitchesSettingsAndKeepsTheEvaluatedState) {
  auto cell = std::make_shared<ExecutionCell>();
  cell->probe = std::make_shared<FixedMemory>(uint64_t{64} << 30);
  holder_->attach_cell(cell);
  const ExecutionSettings before = holder_->settings();
  // Works out the reference token, then puts the state back, so the guarded step starts from the
  // same point.
  const llama_token expected = [&] {
    auto saved = preserve_inference_state(*holder_, plenty_, false);
    EXPECT_TRUE(saved && *saved);
    const llama_token t = next_token();
    EXPECT_TRUE(recreate_inference_context(*holder_, holder_->settings(), &**saved));
    return t;
  }();

  ExecutionSettings wanted = before;
  // One more thread makes the request differ from the running settings, so the guard has something
  // to switch.
  wanted.generation_threads = before.generation_threads + 1;
  wanted.offload = false;
  {
    std::lock_guard lock(cell->mutex);
    // The request comes with an epoch different from the initial 0, which marks it as new.
    cell->epoch = 1;
    cell->request = wanted;
  }
  std::atomic<bool> cancel = false;
  llama_token got = -1;
  int runs = 0;
  auto step = [&](uint32_t chunk, bool) -> std::expected<void, GenerationError> {
    ++runs;
    EXPECT_GT(chunk, 0u);
    got = next_token();
    return {};
  };
  // The step runs once and gives the reference token although the settings changed, so the switch
  // happened before the step and kept the history.
  ASSERT_TRUE(run_guarded_step(*holder_, {&history_, &cancel, nullptr, nullptr}, false, step));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(holder_->settings().generation_threads, wanted.generation_threads);
}

TEST_F(ExecutionState, ARequestArrivingDuringAGuardedStepRunsItAgain) {
  auto cell = std::make_shared<ExecutionCell>();
  cell->probe = std::make_shared<FixedMemory>(uint64_t{64} << 30);
  holder_->attach_cell(cell);
  // A request equal to the current settings with offload on: the step is watched.
  ExecutionSettings current = holder_->settings();
  current.offload = true;
  // Passing no saved state leaves the new context empty, so the next line has to evaluate the
  // history before any step can run.
  ASSERT_TRUE(recreate_inference_context(*holder_, current, nullptr));
  ASSERT_TRUE(rebuild_inference_state(*holder_, plenty_, {&history_, nullptr, nullptr, nullptr}, true));
  {
    std::lock_guard lock(cell->mutex);
    cell->epoch = 1;
    cell->request = current;
  }
  std::atomic<bool> cancel = false;
  std::vector<llama_token> seen;
  auto step = [&](uint32_t, bool) -> std::expected<void, GenerationError> {
    seen.push_back(next_token());
    if (seen.size() == 1) {  // a new request while the first run is under way
      // The step posts the request from the worker's own thread. std::mutex is not recursive, so
      // this relies on the guard not holding the lock while a step runs.
      std::lock_guard lock(cell->mutex);
      cell->epoch = 2;
      ExecutionSettings other = current;
      other.generation_threads += 1;
      cell->request = other;
    }
    return {};
  };
  ASSERT_TRUE(run_guarded_step(*holder_, {&history_, &cancel, nullptr, nullptr}, true, step));
  // The first run saw the old request and the second followed the new one. Equal tokens show that
  // the first run's decode was undone in between.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);  // rolled back, then the same step again
  EXPECT_EQ(holder_->settings().generation_threads, current.generation_threads + 1);
}

TEST(ExecutionSettingsDerivation, OffloadAndMicroBatchRules) {
  auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model);
  auto params = inference_context_params({64, 2, 1, 64});
  ASSERT_TRUE(params);
  // Fixes the creation micro-batch at 64, the value that the cases below are limited by.
  params->n_ubatch = 64;
  auto holder = ContextHolder::create(*model, *params);
  ASSERT_TRUE(holder);
  struct Case {
    const char* name;
    bool keep;
    ExecutionSettings request;
    bool offload_allowed;
    ExecutionSettings want;
  };
  // Settings read as batch threads, generation threads, micro-batch, offload. An offload request
  // that is not allowed turns offload off and cuts 512 to 32. When it is allowed, 512 is capped at
  // the creation size of 64. A smaller request of 16 is kept as is, unless the keep flag is set:
  // then the size is 64 again, even with offload refused.
  const Case cases[] = {
      {"decoding with an offload request", false, {4, 2, 512, true}, false, {4, 2, 32, false}},
      {"prompt with an offload request", false, {4, 2, 512, true}, true, {4, 2, 64, true}},
      {"smaller micro-batch", false, {4, 2, 16, false}, true, {4, 2, 16, false}},
      {"keep flag", true, {4, 2, 16, true}, false, {4, 2, 64, false}},
  };
  for (const auto& c : cases) {
    (*holder)->set_keep_creation_micro_batch(c.keep);
    EXPECT_EQ(derive_execution_settings(**holder, c.request, c.offload_allowed), c.want) << c.name;
  }
  (*holder)->set_keep_creation_micro_batch(false);
  // Without a request the current settings are the answer, and without a cell the epoch reads as
  // 0.
  EXPECT_EQ(derive_execution_settings(**holder, std::nullopt, true), (*holder)->settings());
  EXPECT_EQ(read_execution_request(nullptr).first, 0u);
}

}  // namespace
}  // namespace avno::llm
