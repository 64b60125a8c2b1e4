#include "assistant/llm/testing/gguf_fixture.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <cmath>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/model.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm::testing {
namespace {

using ::avno::build_paths::resource_dir;

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
  std::vector<llama_token> tokens(text.size() + 8);
  const int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true);
  tokens.resize(n > 0 ? n : 0);
  return tokens;
}

TEST(GgufFixture, ChatModelDecodesAndCarriesItsMarkers) {
  auto model = load_model({tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  const llama_vocab* vocab = llama_model_get_vocab((*model)->get());
  for (const auto& special : tiny_special_tokens()) {
    EXPECT_EQ(tokenize(vocab, special).size(), 2u) << special << " is one token after BOS";
  }
  EXPECT_EQ(llama_model_chat_template((*model)->get(), nullptr), tiny_chat_template());

  auto params = inference_context_params({128, 1, {}, {}});
  ASSERT_TRUE(params);
  auto holder = ContextHolder::create(*model, *params);
  ASSERT_TRUE(holder) << holder.error().message();
  auto tokens = tokenize(vocab, "<|im_start|>user\nhello world<|im_end|>");
  ASSERT_GT(tokens.size(), 3u);
  llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
  ASSERT_EQ(llama_decode((*holder)->context(), batch), 0);
  const float* logits = llama_get_logits_ith((*holder)->context(), -1);
  ASSERT_NE(logits, nullptr);
  EXPECT_TRUE(std::isfinite(logits[0]));
}

TEST(GgufFixture, EmbeddingModelIs768Wide) {
  auto model = load_model({tiny_model_files().embedding.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(llama_model_n_embd((*model)->get()), 768);
  auto params = inference_context_params({256, 1, {}, {}});
  ASSERT_TRUE(params);
  params->embeddings = true;
  params->pooling_type = LLAMA_POOLING_TYPE_MEAN;
  auto holder = ContextHolder::create(*model, *params);
  ASSERT_TRUE(holder) << holder.error().message();
  auto tokens = tokenize(llama_model_get_vocab((*model)->get()), "hello world");
  llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
  ASSERT_EQ(llama_encode((*holder)->context(), batch), 0);
  const float* embedding = llama_get_embeddings_seq((*holder)->context(), 0);
  ASSERT_NE(embedding, nullptr);
  EXPECT_TRUE(std::isfinite(embedding[767]));
}

TEST(GgufFixture, WritesAreDeterministic) {
  const auto dir = tiny_model_files().chat.parent_path();
  ASSERT_TRUE(write_tiny_chat_model(dir / "again.gguf"));
  EXPECT_EQ(std::filesystem::file_size(dir / "again.gguf"),
            std::filesystem::file_size(tiny_model_files().chat));
}

}  // namespace
}  // namespace avno::llm::testing
