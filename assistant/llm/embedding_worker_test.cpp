/*
 * Checks which embedding settings are refused and when a worker starts. The first test works on
 * settings alone, breaking a good set in one place after another; the others load small fixture
 * models and start workers on them. A start that is refused must hand back the error of the step
 * that failed, be it the settings check or the choice of the pass.
 */
#include <gtest/gtest.h>

#include "assistant/llm/embedding_settings.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/llm/worker.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

TEST(EmbeddingSettings, RefusesInOrder) {
  const EmbeddingSettings good = embedding_settings(config::embedding_model_entry(), 2);
  struct Case {
    void (*change)(EmbeddingSettings&);
    std::string message;
  };
  // The first case breaks two sizes at once: getting the context_size message shows that this
  // check comes before the one for batch_size.
  const Case cases[] = {
      {[](EmbeddingSettings& s) {
         s.context_size = 0;
         s.batch_size = 0;
       },
       "context_size must be > 0"},
      {[](EmbeddingSettings& s) { s.batch_size = 0; }, "batch_size must be > 0"},
      {[](EmbeddingSettings& s) { s.micro_batch_size = 0; }, "micro_batch_size must be > 0"},
      {[](EmbeddingSettings& s) { s.dim = 0; },
       "embedding dimensions must satisfy 0 < dim <= source_dim"},
      {[](EmbeddingSettings& s) { s.dim = s.source_dim + 1; },
       "embedding dimensions must satisfy 0 < dim <= source_dim"},
      {[](EmbeddingSettings& s) { s.query_prompt = "no placeholder"; },
       "query_prompt must contain exactly one {query} placeholder"},
      {[](EmbeddingSettings& s) { s.query_prompt = "{query}{query}"; },
       "query_prompt must contain exactly one {query} placeholder"},
      {[](EmbeddingSettings& s) { s.n_threads = 0; }, "n_threads must be > 0"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so one broken field does not hide the error of the next.
    EmbeddingSettings s = good;
    c.change(s);
    auto params = embedding_context_params(s);
    ASSERT_FALSE(params) << c.message;
    EXPECT_EQ(params.error(), GenerationError::InvalidInput(c.message));
  }
  auto params = embedding_context_params(good);
  ASSERT_TRUE(params);
  EXPECT_TRUE(params->embeddings);
  EXPECT_EQ(params->pooling_type, LLAMA_POOLING_TYPE_MEAN);
  EXPECT_EQ(params->n_ubatch, 2048u);
  // The single thread count of 2 given above must reach the batch threads as well.
  EXPECT_EQ(params->n_threads_batch, 2);
}

TEST(EmbeddingWorker, StartsOnTheEmbeddingModelAndEncodes) {
  auto model =
      load_model({testing::tiny_model_files().embedding.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  auto worker = start_embedding_worker(*model, 1, resource_dir());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_EQ((*worker)->facts().context_size, 2048u);
  auto width = submit_worker_job<uint32_t>(
      **worker, [](WorkerState& state) -> std::expected<uint32_t, GenerationError> {
        // Held while the context is used, so that the encode and the read of its result are not
        // mixed with other work under the same lock.
        std::lock_guard lock(state.generation_lock);
        // The batch made from this array points into it rather than copying it, so the array has
        // to outlive the encode call.
        llama_token tokens[] = {1, 300, 301};
        if (llama_encode(state.context->context(), llama_batch_get_one(tokens, 3)) != 0) {
          return std::unexpected(GenerationError::Llm("Embedding encode failed", "test"));
        }
        // Tokens of such a batch belong to sequence 0, hence the index. With mean pooling the
        // library keeps one vector per sequence; a null result means there is none.
        if (llama_get_embeddings_seq(state.context->context(), 0) == nullptr) {
          return std::unexpected(GenerationError::Llm("Failed to read pooled embedding", "test"));
        }
        return state.embedding->source_dim;
      });
  ASSERT_TRUE(width) << width.error().message();
  EXPECT_EQ(*width, 768u);
}

TEST(EmbeddingWorker, RefusedSettingsStartNoWorker) {
  auto model =
      load_model({testing::tiny_model_files().embedding.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model);
  // Zero threads is a present value, not an absent one, so it does not fall back to the library's
  // default but fails the settings check.
  auto worker = start_embedding_worker(*model, 0, resource_dir());
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), GenerationError::InvalidInput("n_threads must be > 0"));
}

// An encoder-decoder model is a valid model file too, but cannot embed through a pooled context:
// its worker does not start, and the refusal names the model.
TEST(EmbeddingWorker, AnEncoderDecoderModelIsRefusedByName) {
  const auto path =
      testing::tiny_model_files().embedding.parent_path() / "tiny-encoder-decoder.gguf";
  // The name and architecture in the expected message are read from the metadata of this file.
  ASSERT_TRUE(testing::write_tiny_encoder_decoder_model(path));
  auto model = load_model({path.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  auto worker = start_embedding_worker(*model, 1, resource_dir());
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), GenerationError::Unsupported(
                                "Embedding model 'avno tiny encoder-decoder' (architecture t5) "
                                "cannot be used for embeddings: encoder-decoder models are not "
                                "supported"));
}

}  // namespace
}  // namespace avno::llm
