#include "assistant/llm/embedding_settings.h"

namespace avno::llm {
namespace {

size_t count_placeholders(std::string_view text) {
  constexpr std::string_view kPlaceholder = "{query}";
  size_t count = 0;
  for (size_t at = text.find(kPlaceholder); at != std::string_view::npos;
       at = text.find(kPlaceholder, at + kPlaceholder.size())) {
    ++count;
  }
  return count;
}

}  // namespace

EmbeddingSettings embedding_settings(const config::EmbeddingModelEntry& entry,
                                     std::optional<int32_t> n_threads) {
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
