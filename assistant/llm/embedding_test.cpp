/*
 * Checks embeddings from the bare normalisation step up to whole queries and documents run on a
 * worker. The worker tests share one loaded model, held in a static pointer from the first SetUp
 * to the suite's tear-down, while each test starts its own worker. Code that needs the worker's
 * state is sent to it as a job. Some jobs release or replace the context on purpose, so the order
 * of jobs within a test matters.
 */
#include "assistant/llm/embedding.h"

#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "assistant/llm/embedding_settings.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// Sums in double, which keeps rounding over 512 components far below the 1e-5 tolerance used by
// the callers.
double norm(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

TEST(NormalizeEmbedding, CutsThenScalesAndRefusesBadVectors) {
  std::vector<float> pooled(768, 0.0f);
  // With 3 and 4 the norm is 5, which gives 0.6 and 0.8. Were the 1000 at index 600 counted, the
  // first component would come out near 0.003.
  pooled[0] = 3.0f;
  pooled[1] = 4.0f;
  pooled[600] = 1000.0f;  // dropped before the norm is taken
  auto v = normalize_embedding(pooled, 768, 512);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 512u);
  EXPECT_EQ((*v)[0], 0.6f);
  EXPECT_EQ((*v)[1], 0.8f);
  EXPECT_EQ(normalize_embedding(pooled, 768, 768)->size(), 768u);
  struct Case {
    std::vector<float> pooled;
    uint32_t dim;
    std::string error;
  };
  std::vector<float> nan = pooled;
  // Index 700 lies behind the cut at 512, so this case shows that the whole pooled vector is
  // checked for finite values, not just the part that is kept.
  nan[700] = NAN;
  // The expected width is 768 in all cases. For the smallest floats, the norm of 512 components is
  // about 3.2e-44 and its inverse about 3e43, beyond the float maximum of about 3.4e38.
  const Case cases[] = {
      {std::vector<float>(767, 1.0f), 512, "embedding model returned 767 components; expected 768"},
      {nan, 512, "embedding contains a non-finite component"},
      {std::vector<float>(768, 0.0f), 512, "embedding has zero or invalid norm"},
      // So small that the scale factor overflows 32 bits.
      {std::vector<float>(768, std::numeric_limits<float>::denorm_min()), 512,
       "normalized embedding contains a non-finite component"},
      {pooled, 769, "dim exceeds source_dim"},
  };
  for (const Case& c : cases) {
    auto r = normalize_embedding(c.pooled, 768, c.dim);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

class EmbeddingWorkerTest : public ::testing::Test {
 protected:
  // Set up once for the suite, but from SetUp(): a failure then fails the test that met it,
  // where one inside SetUpTestSuite would be reported as every test of the suite skipped.
  static void set_up_shared() {
    auto loaded =
        load_model({testing::tiny_model_files().embedding.string(), 0, {}, {}}, resource_dir());
    // A fatal assertion leaves just this function, so after a failed load control returns to SetUp
    // with model_ still null.
    ASSERT_TRUE(loaded) << loaded.error().message();
    model_ = new SharedModel(*loaded);
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  void SetUp() override {
    // The flag is set before the attempt, so a failed load is not repeated for the remaining
    // tests; they stop at the null check below.
    if (!std::exchange(shared_attempted_, true)) set_up_shared();
    ASSERT_TRUE(model_ != nullptr) << "the suite's shared set-up failed (see the first test's failure)";
  }
  static inline bool shared_attempted_ = false;
  static SharedModel* model_;
};
SharedModel* EmbeddingWorkerTest::model_ = nullptr;

TEST_F(EmbeddingWorkerTest, QueryEmbeddingIsUnitLengthTruncatedAndRepeatable) {
  auto worker = start_embedding_worker(*model_, 1, resource_dir());
  ASSERT_TRUE(worker) << worker.error().message();
  auto a = embed_query(**worker, "What is a river?");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->size(), 512u);
  EXPECT_NEAR(norm(*a), 1.0, 1e-5);
  auto b = embed_query(**worker, "What is a river?");
  ASSERT_TRUE(b);
  // Compared exactly, without a tolerance: the first request must leave nothing behind that shifts
  // the second.
  EXPECT_EQ(*a, *b);
  auto other = embed_query(**worker, "Something else entirely");
  ASSERT_TRUE(other);
  // Rules out a worker that returns the same unit vector whatever the text.
  EXPECT_NE(*a, *other);
  // Blanks alone count as an empty query.
  EXPECT_EQ(embed_query(**worker, " \t").error(), GenerationError::InvalidInput("embedding query must not be empty"));

  auto document = submit_worker_job<std::vector<float>>(
      **worker, [](WorkerState& s) { return embed_document_text(s, "Rivers", " flow downhill "); });
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_NEAR(norm(*document), 1.0, 1e-5);
  auto blank_title = submit_worker_job<std::vector<float>>(
      **worker, [](WorkerState& s) { return embed_document_text(s, "  ", "long text"); });
  EXPECT_EQ(blank_title.error(), GenerationError::InvalidInput("embedding document title must not be empty"));

  // A released context is made again on the next request, with the same result.
  auto released = submit_worker_job<std::vector<float>>(**worker, [](WorkerState& s) {
    s.context->release();
    return embed_query_text(s, "What is a river?");
  });
  ASSERT_TRUE(released) << released.error().message();
  EXPECT_EQ(*released, *a);

  auto too_long = embed_query(**worker, std::string(20000, 'x') + " y");
  ASSERT_FALSE(too_long);
  // 14 is the length of "Prompt length ", so the test does not depend on what the message says
  // after it.
  EXPECT_EQ(too_long.error().message().substr(0, 14), "Prompt length ");
}

// An embedding model is a plain GGUF file: a causal (decoder) one, with a KV cache, must run
// through llama_decode (encoding its graph without the cache crashed inside the library), the
// bidirectional built-in kind through llama_encode.
TEST_F(EmbeddingWorkerTest, EachArchitectureRunsThroughThePassItNeeds) {
  const auto path = testing::tiny_model_files().embedding.parent_path() / "tiny-causal-embedding.gguf";
  ASSERT_TRUE(testing::write_tiny_causal_embedding_model(path));
  auto causal_model = load_model({path.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(causal_model) << causal_model.error().message();
  // The list holds copies of the shared handles, so the built-in kind runs first and the causal
  // one second, and the loop can tell them apart by comparing with *model_.
  for (SharedModel model : {*model_, *causal_model}) {
    auto worker = start_embedding_worker(model, 1, resource_dir());
    ASSERT_TRUE(worker) << worker.error().message();
    auto pass = submit_worker_job<EmbeddingPass>(
        **worker, [](WorkerState& s) -> std::expected<EmbeddingPass, GenerationError> { return s.embedding_pass; });
    EXPECT_EQ(*pass, model == *model_ ? EmbeddingPass::encode : EmbeddingPass::decode);
    auto a = embed_query(**worker, "What is a river?");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->size(), 512u);
    EXPECT_NEAR(norm(*a), 1.0, 1e-5);
    // A different prompt in between: if its positions stayed in the cache, the repeated query
    // below would give another vector.
    ASSERT_TRUE(embed_query(**worker, "Something else entirely"));
    // The cache of the causal model is cleared between prompts: the same prompt, the same vector.
    EXPECT_EQ(embed_query(**worker, "What is a river?").value(), *a);
    auto document = submit_worker_job<std::vector<float>>(
        **worker, [](WorkerState& s) { return embed_document_text(s, "Rivers", "flow downhill"); });
    ASSERT_TRUE(document) << document.error().message();
  }

  // The rule itself is checked by traits alone, which covers combinations that neither model above
  // has.
  EXPECT_EQ(choose_embedding_pass(false, true, false), EmbeddingPass::encode);  // bidirectional, no cache
  EXPECT_EQ(choose_embedding_pass(false, true, true), EmbeddingPass::decode);   // causal
  EXPECT_EQ(choose_embedding_pass(true, false, false), EmbeddingPass::encode);  // encoder only
  EXPECT_EQ(choose_embedding_pass(true, true, true), std::nullopt);             // encoder-decoder
}

TEST_F(EmbeddingWorkerTest, ContextWithoutEmbeddingsSaysSo) {
  auto worker = start_embedding_worker(*model_, 1, resource_dir());
  ASSERT_TRUE(worker);
  auto result = submit_worker_job<std::vector<float>>(**worker, [](WorkerState& s) -> std::expected<std::vector<float>, GenerationError> {
    // Starting from the parameters of the working context makes the embeddings flag the sole
    // difference.
    llama_context_params params = s.context->created_with();
    params.embeddings = false;
    auto plain = ContextHolder::create(s.context->shared_model(), params);
    if (!plain) return std::unexpected(plain.error());
    // The replacement stays in the worker's state after this job, so the next job meets it too.
    s.context = std::move(*plain);
    return embed_query_text(s, "rivers");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to read pooled embedding: Embeddings weren't enabled in the context options");
  // The context still has embeddings off, yet the error is a different one: missing embedding
  // settings are noticed before a pooled vector is read.
  auto inference_side = submit_worker_job<std::vector<float>>(**worker, [](WorkerState& s) {
    s.embedding.reset();
    return embed_query_text(s, "rivers");
  });
  EXPECT_EQ(inference_side.error(), GenerationError::Unsupported("Context is not configured for embeddings"));
  // The null context is refused even though the batch is empty as well.
  EXPECT_EQ(evaluate_embedding_step(nullptr, llama_batch{}, 768, 512, EmbeddingPass::encode).error(),
            GenerationError::Unsupported("Inference context is unavailable"));
}

}  // namespace
}  // namespace avno::llm
