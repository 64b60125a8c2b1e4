/*
 * Turns an embedding model entry into checked llama.cpp context parameters and picks the library
 * call that evaluates its prompts. The entry is first copied into plain settings; these are
 * validated while the parameters are built, so a bad size, dimension, prompt or thread count is
 * refused without touching a context. The pass is chosen from a context that already exists,
 * because telling a causal model from a bidirectional one needs a look at its cache.
 */
#include "assistant/llm/embedding_settings.h"

#include <fmt/format.h>

#include <algorithm>

namespace avno::llm {
namespace {

// The search resumes behind each match, so "{query}{query}" counts 2 and the caller can tell one
// placeholder from several.
size_t count_placeholders(std::string_view text) {
  constexpr std::string_view kPlaceholder = "{query}";
  size_t count = 0;
  for (size_t at = text.find(kPlaceholder); at != std::string_view::npos;
       at = text.find(kPlaceholder, at + kPlaceholder.size())) {
    ++count;
  }
  return count;
}

// A metadata text of the model, or `fallback` when the file has none.
std::string model_text(const llama_model* model, const char* key, std::string_view fallback) {
  char buffer[256];
  const int32_t n = llama_model_meta_val_str(model, key, buffer, sizeof buffer);
  if (n < 0) return std::string(fallback);
  // The library returns the full length of the text even when it was cut to fit: for a text of 300
  // bytes n is 300, but the buffer holds 255 and a terminator.
  return std::string(buffer, static_cast<std::size_t>(std::min<int32_t>(n, sizeof buffer - 1)));
}

}  // namespace

std::optional<EmbeddingPass> choose_embedding_pass(bool has_encoder, bool has_decoder, bool has_memory) {
  if (has_encoder && has_decoder) return std::nullopt;
  // A decoder without a cache is bidirectional and is encoded, just like an encoder-only model.
  if (!has_decoder || !has_memory) return EmbeddingPass::encode;
  return EmbeddingPass::decode;
}

std::expected<EmbeddingPass, GenerationError> embedding_pass_for(const ContextHolder& context) {
  const llama_model* model = context.model();
  // A released context counts as having no cache, so the answer for a causal model is right only
  // while its context is live.
  const bool has_memory = context.context() != nullptr && llama_get_memory(context.context()) != nullptr;
  if (auto pass = choose_embedding_pass(llama_model_has_encoder(model), llama_model_has_decoder(model), has_memory))
    return *pass;
  return std::unexpected(GenerationError::Unsupported(fmt::format(
      "Embedding model '{}' (architecture {}) cannot be used for embeddings: encoder-decoder models are not supported",
      model_text(model, "general.name", "unnamed"), model_text(model, "general.architecture", "unknown"))));
}

EmbeddingSettings embedding_settings(const config::EmbeddingModelEntry& entry,
                                     std::optional<int32_t> n_threads) {
  // Filled by position in the order of the struct's fields. The last five are plain unsigned
  // numbers, so a swapped pair would still compile.
  return EmbeddingSettings{
      entry.query_prompt,     n_threads,        entry.context_size, entry.batch_size,
      entry.micro_batch_size, entry.source_dim, entry.dim};
}

std::expected<llama_context_params, GenerationError> embedding_context_params(
    const EmbeddingSettings& s) {
  auto refuse = [](std::string text) {
    return std::unexpected(GenerationError::InvalidInput(std::move(text)));
  };
  if (s.context_size == 0) return refuse("context_size must be > 0");
  if (s.batch_size == 0) return refuse("batch_size must be > 0");
  if (s.micro_batch_size == 0) return refuse("micro_batch_size must be > 0");
  if (s.dim == 0 || s.dim > s.source_dim) {
    return refuse("embedding dimensions must satisfy 0 < dim <= source_dim");
  }
  if (count_placeholders(s.query_prompt) != 1) {
    return refuse("query_prompt must contain exactly one {query} placeholder");
  }
  llama_context_params cp = llama_context_default_params();
  cp.embeddings = true;
  cp.pooling_type = LLAMA_POOLING_TYPE_MEAN;
  cp.n_ctx = s.context_size;
  cp.n_batch = s.batch_size;
  cp.n_ubatch = s.micro_batch_size;
  if (s.n_threads) {
    if (*s.n_threads < 1) return refuse("n_threads must be > 0");
    cp.n_threads = *s.n_threads;
    cp.n_threads_batch = *s.n_threads;
  }
  return cp;
}

}  // namespace avno::llm
