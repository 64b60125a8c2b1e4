// The embedding worker's configuration and the creation of its context.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "assistant/config/embedding_model.h"
#include "assistant/llm/context_holder.h"
#include "assistant/llm/generation_error.h"

namespace avno::llm {

struct EmbeddingSettings {
  std::string query_prompt;  // holds "{query}" exactly once
  std::optional<int32_t> n_threads;
  uint32_t context_size = 0;
  uint32_t batch_size = 0;
  uint32_t micro_batch_size = 0;
  uint32_t source_dim = 0;
  uint32_t dim = 0;
};

// The settings of the built-in embedding model `entry`, run with `n_threads` (absent: the
// library's default). Pure.
EmbeddingSettings embedding_settings(const config::EmbeddingModelEntry& entry,
                                     std::optional<int32_t> n_threads);

// The library's context parameters for `settings`: embeddings on, mean pooling, the three sizes,
// the thread count for both kinds of work. Errors (`invalid_input`), in this order:
// "context_size must be > 0", "batch_size must be > 0", "micro_batch_size must be > 0",
// "embedding dimensions must satisfy 0 < dim <= source_dim", "query_prompt must contain exactly
// one {query} placeholder", "n_threads must be > 0". Pure.
std::expected<llama_context_params, GenerationError> embedding_context_params(
    const EmbeddingSettings& settings);

// How the embedding context evaluates a prompt, fixed by the model's architecture when the
// embedding worker starts: a bidirectional model without a KV cache (the built-in one) through
// llama_encode, a causal (decoder) model, which has a KV cache, through llama_decode. Encoding a
// causal model's graph without its cache crashes inside the library, so the choice is made once,
// from the model, never assumed.
enum class EmbeddingPass { encode, decode };

// The pass for a model with these traits, or none when it cannot embed through a pooled context:
// an encoder-decoder model. Pure.
std::optional<EmbeddingPass> choose_embedding_pass(bool has_encoder, bool has_decoder, bool has_memory);

// The pass for `context`'s model. Errors: `unsupported` "Embedding model '<name>' (architecture
// <arch>) cannot be used for embeddings: encoder-decoder models are not supported". Any thread
// that owns `context`.
std::expected<EmbeddingPass, GenerationError> embedding_pass_for(const ContextHolder& context);

}  // namespace avno::llm
