#include "assistant/llm/context_holder.h"

#include <gtest/gtest.h>

namespace avno::llm {
namespace {

TEST(InferenceContextParams, RefusesInOrder) {
  struct Case {
    ContextParams params;
    std::string message;
  };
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
