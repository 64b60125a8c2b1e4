/*
 * Turns a prompt into a unit-length vector in one pass over a single sequence. The query and
 * document functions only build the prompt text; embed_prompt then takes the lock, revives the
 * context if needed, tokenises, checks the limits, clears the memory and fills the batch.
 * Evaluation runs the pass the state asks for, reads the pooled result of sequence 0 and hands it
 * to normalize_embedding. Each stage returns its error at once, so a later stage can rely on the
 * checks before it.
 */
#include "assistant/llm/embedding.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "libs/core/utf8.h"

namespace avno::llm {
namespace {

std::string encode_error_text(int32_t code) {
  if (code == 1) return "Encode Error 1: NoKvCacheSlot";
  if (code == -1) return "Encode Error -1: n_tokens == 0";
  return "Encode Error " + std::to_string(code) + ": unknown";
}

// A released context is made again from the parameters it was created with.
std::expected<void, GenerationError> make_embedding_context_live(WorkerState& state) {
  if (!state.context) return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
  // A holder can outlive its library context; a null pointer here means the context was released
  // and has to be rebuilt.
  if (state.context->context() != nullptr) return {};
  auto fresh = ContextHolder::create(state.context->shared_model(), state.context->created_with(),
                                     "Failed to create embedding context");
  if (!fresh) return std::unexpected(fresh.error());
  // The old holder is replaced only after creation succeeded. On failure it stays in place with
  // its model and parameters, so the next call can try again.
  state.context = std::move(*fresh);
  state.evaluated_tokens.clear();
  return {};
}

std::expected<std::vector<llama_token>, GenerationError> tokenize_embedding_prompt(const llama_model* model,
                                                                                   std::string_view prompt) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  // Leaves room for the two extra slots below, so that the buffer size still fits the int32_t the
  // library takes.
  if (prompt.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - 2)) {
    return std::unexpected(GenerationError::InvalidInput("embedding prompt has too many tokens"));
  }
  // One slot per byte plus two for the special tokens that the library may add at the start and
  // end.
  std::vector<llama_token> tokens(prompt.size() + 2);
  int32_t n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), true, true);
  if (n < 0) {
    // Widened before negation, because negating the smallest int32_t would overflow.
    tokens.resize(static_cast<std::size_t>(-static_cast<int64_t>(n)));
    n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), true, true);
  }
  // A second failure becomes an empty list, which embed_prompt reports as a prompt without tokens.
  tokens.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return tokens;
}

// One sequence, every token an output.
struct EmbeddingBatch {
  // The zero asks for a token array instead of an embedding array, and the one allows a single
  // sequence id per token. The destructor frees these arrays, so copying is disabled to prevent a
  // double free.
  explicit EmbeddingBatch(int32_t n) : batch(llama_batch_init(n, 0, 1)) {}
  ~EmbeddingBatch() { llama_batch_free(batch); }
  EmbeddingBatch(const EmbeddingBatch&) = delete;
  EmbeddingBatch& operator=(const EmbeddingBatch&) = delete;
  llama_batch batch;
};

}  // namespace

std::expected<std::vector<float>, std::string> normalize_embedding(std::span<const float> pooled, uint32_t source_dim,
                                                                   uint32_t dim) {
  if (pooled.size() != source_dim) {
    return std::unexpected("embedding model returned " + std::to_string(pooled.size()) + " components; expected " +
                           std::to_string(source_dim));
  }
  // Covers all source components, including those beyond dim that are cut off later.
  for (float v : pooled) {
    if (!std::isfinite(v)) return std::unexpected(std::string("embedding contains a non-finite component"));
  }
  if (pooled.size() < dim) return std::unexpected(std::string("dim exceeds source_dim"));
  // Summed in double, since the square of a large float such as 1e20 would exceed the float range.
  double sum = 0.0;
  for (uint32_t i = 0; i < dim; ++i) sum += static_cast<double>(pooled[i]) * static_cast<double>(pooled[i]);
  // The norm is taken over the kept components only: (0, 0, 5) cut to two has a zero norm and is
  // refused, as is a dim of zero. The negated comparison also catches NaN.
  if (!std::isfinite(sum) || !(sum > 0.0)) return std::unexpected(std::string("embedding has zero or invalid norm"));
  // For (3, 4, 12) with dim 2 the sum is 25 and the factor 0.2, which gives (0.6, 0.8).
  const float factor = static_cast<float>(1.0 / std::sqrt(sum));
  std::vector<float> out(pooled.begin(), pooled.begin() + dim);
  for (float& v : out) {
    v *= factor;
    // Tiny components can push the factor out of float range: a single kept value of 1e-40 would
    // need a factor of 1e40.
    if (!std::isfinite(v)) return std::unexpected(std::string("normalized embedding contains a non-finite component"));
  }
  return out;
}

std::expected<std::vector<float>, GenerationError> encode_pooled_embedding(ContextHolder& context,
                                                                          const llama_batch& batch,
                                                                          uint32_t source_dim, uint32_t dim,
                                                                          EmbeddingPass pass) {
  llama_context* ctx = context.context();
  const int32_t rc = pass == EmbeddingPass::decode ? llama_decode(ctx, batch) : llama_encode(ctx, batch);
  if (rc != 0) return std::unexpected(GenerationError::Llm("Embedding encode failed", encode_error_text(rc)));
  if (!context.created_with().embeddings) {
    return std::unexpected(
        GenerationError::Llm("Failed to read pooled embedding", "Embeddings weren't enabled in the context options"));
  }
  // The enum keyword is required because the library has a function of the same name, which
  // otherwise hides the type.
  const enum llama_pooling_type pooling = llama_pooling_type(ctx);
  // Without pooling there is no vector per sequence, so that case is treated like a missing
  // result.
  const float* pooled = pooling == LLAMA_POOLING_TYPE_NONE ? nullptr : llama_get_embeddings_seq(ctx, 0);
  if (pooled == nullptr) {
    return std::unexpected(GenerationError::Llm(
        "Failed to read pooled embedding",
        "Can't use sequence embeddings with a model supporting only LLAMA_POOLING_TYPE_NONE"));
  }
  const llama_model* model = context.model();
  // Rank pooling yields one value per classifier output rather than a full embedding. The width
  // comes from the model and not from source_dim, so that normalize_embedding can detect a
  // mismatch between the two.
  const auto width = static_cast<std::size_t>(pooling == LLAMA_POOLING_TYPE_RANK ? llama_model_n_cls_out(model)
                                                                                 : llama_model_n_embd(model));
  // The pooled values live in memory owned by the context; normalising copies them into a vector
  // that outlasts the next evaluation.
  auto normalized = normalize_embedding(std::span<const float>(pooled, width), source_dim, dim);
  if (!normalized) return std::unexpected(GenerationError::InvalidInput(normalized.error()));
  return std::move(*normalized);
}

std::expected<std::vector<float>, GenerationError> evaluate_embedding_step(ContextHolder* context,
                                                                          const llama_batch& batch,
                                                                          uint32_t source_dim, uint32_t dim,
                                                                          EmbeddingPass pass) {
  // Tests both the holder and the library context inside it, since either can be absent.
  if (context == nullptr || context->context() == nullptr) {
    return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
  }
  return encode_pooled_embedding(*context, batch, source_dim, dim, pass);
}

std::expected<std::vector<float>, GenerationError> embed_prompt(WorkerState& state, std::string_view prompt) {
  if (!state.embedding) return std::unexpected(GenerationError::Unsupported("Context is not configured for embeddings"));
  const EmbeddingSettings& settings = *state.embedding;
  // Taken before the context is examined, because reviving it replaces state.context and clears
  // the token record.
  std::lock_guard lock(state.generation_lock);
  if (auto live = make_embedding_context_live(state); !live) return std::unexpected(live.error());
  auto tokens = tokenize_embedding_prompt(state.context->model(), prompt);
  if (!tokens) return std::unexpected(tokens.error());
  const std::size_t n = tokens->size();
  if (n == 0) return std::unexpected(GenerationError::InvalidInput("embedding prompt produced no tokens"));
  if (n > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(GenerationError::InvalidInput("embedding prompt has too many tokens"));
  }
  const uint32_t n_ctx = state.context->context_size();
  // The prompt is evaluated in one batch and never split, so it has to fit both the batch size and
  // the context.
  if (n > settings.batch_size || n > n_ctx) return std::unexpected(GenerationError::PromptTooLong(n, n_ctx));
  // Positions start again at 0 in sequence 0 for each prompt, so cells left from an earlier one
  // must go first. The token record is emptied with them to keep it in step with the memory.
  llama_memory_clear(llama_get_memory(state.context->context()), true);
  state.evaluated_tokens.clear();
  if (n - 1 > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return std::unexpected(GenerationError::InvalidInput("embedding token position is too large"));
  }
  EmbeddingBatch batch(static_cast<int32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    batch.batch.token[i] = (*tokens)[i];
    batch.batch.pos[i] = static_cast<llama_pos>(i);
    batch.batch.n_seq_id[i] = 1;
    // Every token belongs to sequence 0, the one whose pooled vector is read after evaluation.
    batch.batch.seq_id[i][0] = 0;
    batch.batch.logits[i] = true;
  }
  // llama_batch_init only reserves space and leaves the count at zero, so it has to be set once
  // the arrays are filled.
  batch.batch.n_tokens = static_cast<int32_t>(n);
  return evaluate_embedding_step(state.context.get(), batch.batch, settings.source_dim, settings.dim,
                                 state.embedding_pass);
}

std::expected<std::vector<float>, GenerationError> embed_document_text(WorkerState& state, std::string_view title,
                                                                      std::string_view text) {
  // Trimming serves only the blank test; the prompt below receives title and text with their outer
  // spaces intact.
  if (core::trim_unicode_space(title).empty()) {
    return std::unexpected(GenerationError::InvalidInput("embedding document title must not be empty"));
  }
  if (core::trim_unicode_space(text).empty()) {
    return std::unexpected(GenerationError::InvalidInput("embedding document text must not be empty"));
  }
  return embed_prompt(state, "title: " + std::string(title) + " | text: " + std::string(text));
}

std::expected<std::vector<float>, GenerationError> embed_query_text(WorkerState& state, std::string_view query) {
  // Checked here as well as in embed_prompt, because the query template is read from these
  // settings first.
  if (!state.embedding) return std::unexpected(GenerationError::Unsupported("Context is not configured for embeddings"));
  if (core::trim_unicode_space(query).empty()) {
    return std::unexpected(GenerationError::InvalidInput("embedding query must not be empty"));
  }
  // Works on a copy, so the template in the state keeps its placeholder for the next query.
  std::string prompt = state.embedding->query_prompt;
  const std::size_t at = prompt.find("{query}");
  if (at == std::string::npos) {
    return std::unexpected(GenerationError::InvalidInput("query_prompt must contain exactly one {query} placeholder"));
  }
  // Seven is the length of "{query}". A template "q: {query}" with the query "cats" becomes "q:
  // cats".
  prompt.replace(at, 7, query);  // the query itself is not searched for placeholders
  return embed_prompt(state, prompt);
}

std::expected<std::vector<float>, GenerationError> embed_query(WorkerHandle& worker, std::string query) {
  // The closure owns the query string, so the job does not depend on the caller's copy while it
  // runs on the worker thread.
  return submit_worker_job<std::vector<float>>(
      worker, [query = std::move(query)](WorkerState& state) { return embed_query_text(state, query); });
}

}  // namespace avno::llm
