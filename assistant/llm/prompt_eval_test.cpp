/*
 * Runs tokenising, slicing, cancelling and prefix reuse against a tiny real model instead of a
 * mock. Each test gets a fresh model handle and context from the fixture, and the highest position
 * in sequence 0 serves as evidence of what the memory holds.
 */
#include "assistant/llm/prompt_eval.h"

#include <gtest/gtest.h>

#include "assistant/llm/backend.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

class PromptEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use model_ and
    // context_ without checking them.
    ASSERT_TRUE(model) << model.error().message();
    model_ = *model;
    auto params = inference_context_params({128, 1, {}, 4});
    ASSERT_TRUE(params);
    auto context = ContextHolder::create(model_, *params);
    ASSERT_TRUE(context) << context.error().message();
    context_ = std::move(*context);
  }
  // Gives -1 when the sequence is empty, otherwise the number of stored tokens minus one, as
  // positions start at 0.
  llama_pos last_position() const {
    return llama_memory_seq_pos_max(llama_get_memory(context_->context()), 0);
  }
  // Evaluates `tokens` from `from` to the end, as generation set-up does.
  void evaluate(const std::vector<llama_token>& tokens, std::size_t from) {
    // The loop has no increment of its own; it moves on by the index that each step returns.
    for (std::size_t i = from; i < tokens.size();) {
      auto next = evaluate_prompt_step(*context_, cancel_, i, tokens);
      ASSERT_TRUE(next) << next.error().message();
      i = *next;
    }
  }
  SharedModel model_;
  std::unique_ptr<ContextHolder> context_;
  std::atomic<bool> cancel_{false};
};

TEST_F(PromptEvalTest, TokenizesWithBosOnlyWhenThePromptLacksIt) {
  const llama_model* m = model_->get();
  EXPECT_TRUE(prompt_needs_bos(m, "hello"));
  EXPECT_FALSE(prompt_needs_bos(m, "<s>hello"));
  const llama_token bos = llama_vocab_bos(llama_model_get_vocab(m));
  for (const char* prompt : {"hello", "<s>hello"}) {
    auto tokens = tokenize_prompt(m, prompt);
    ASSERT_TRUE(tokens) << prompt;
    EXPECT_EQ(tokens->front(), bos) << prompt;
    // Exactly one BOS in both cases: added for the first prompt, parsed from the text for the
    // second.
    EXPECT_EQ(std::count(tokens->begin(), tokens->end(), bos), 1) << prompt;
  }
}

TEST_F(PromptEvalTest, SlicesThePromptByTheBatchSizeAndStopsWhenCancelled) {
  const std::vector<llama_token> tokens = {1, 40, 41, 42, 43, 44, 45, 46, 47};
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < tokens.size();) {
    auto next = evaluate_prompt_step(*context_, cancel_, i, tokens);
    ASSERT_TRUE(next) << next.error().message();
    ends.push_back(*next);
    i = *next;
  }
  // Nine tokens in slices of 4 end at 4, 8 and 9. The last slice holds one token, so its logits
  // are at batch index 0.
  EXPECT_EQ(ends, (std::vector<std::size_t>{4, 8, 9}));
  EXPECT_NE(llama_get_logits_ith(context_->context(), 0), nullptr);  // the last slice's one row

  // Without clearing, the highest position would still be 8 and could not show that the cancelled
  // step decoded nothing.
  clear_context_memory(*context_);
  cancel_ = true;
  auto cancelled = evaluate_prompt_step(*context_, cancel_, 0, tokens);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), GenerationError::Kind::cancelled);
  EXPECT_EQ(last_position(), -1);  // nothing was decoded
}

TEST_F(PromptEvalTest, ReusesTheCommonPrefixButNeverTheWholePrompt) {
  const std::vector<llama_token> first = {1, 40, 41, 42, 43, 44, 45, 46, 47, 48};
  std::vector<llama_token> cached;
  EXPECT_EQ(reuse_cached_prefix(*context_, cached, first), 0u);
  evaluate(first, 0);
  // Evaluation does not touch the cached list, so the caller records the new contents itself
  // before the next reuse.
  cached = first;

  EXPECT_EQ(reuse_cached_prefix(*context_, cached, first), 9u);  // identical: all but the last
  EXPECT_EQ(cached.size(), 9u);
  EXPECT_EQ(last_position(), 8);
  evaluate(first, 9);
  cached = first;

  const std::vector<llama_token> branch = {1, 40, 41, 42, 43, 60, 61};
  // The lists agree on five tokens and part at 44 against 60, so positions 5 to 9 are removed and
  // 4 is the highest left.
  EXPECT_EQ(reuse_cached_prefix(*context_, cached, branch), 5u);
  EXPECT_EQ(cached, (std::vector<llama_token>{1, 40, 41, 42, 43}));
  EXPECT_EQ(last_position(), 4);
  evaluate(branch, 5);
  cached = branch;

  const std::vector<llama_token> unrelated = {2, 50, 51};
  // The first tokens already differ, 1 against 2, which takes the path that clears the whole
  // memory.
  EXPECT_EQ(reuse_cached_prefix(*context_, cached, unrelated), 0u);
  EXPECT_TRUE(cached.empty());
  EXPECT_EQ(last_position(), -1);
}

}  // namespace
}  // namespace avno::llm
