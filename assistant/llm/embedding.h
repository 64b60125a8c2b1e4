// Text embeddings on the embedding worker: a query or a document becomes one prompt, is
// evaluated in one batch, mean-pooled by the library (768 components), cut to the retrieval
// width (512) and scaled to unit length. The job bodies run on the embedding worker's thread
// only; `embed_query` is the caller's side and may be called from any other thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/generation_error.h"
#include "assistant/llm/worker.h"

namespace avno::llm {

// The first `dim` components of `pooled` (which must have `source_dim`) at unit length.
// Errors (texts only; callers give them the code `invalid_input`): "embedding model returned
// <n> components; expected <source_dim>", "embedding contains a non-finite component", "dim
// exceeds source_dim", "embedding has zero or invalid norm", "normalized embedding contains a
// non-finite component".
std::expected<std::vector<float>, std::string> normalize_embedding(std::span<const float> pooled, uint32_t source_dim,
                                                                   uint32_t dim);

// Evaluates `batch` through `pass` (the model's, see embedding_settings.h) and normalises the
// pooled embedding of sequence 0. Errors: `llm` "Embedding encode failed: ...", "Failed to read
// pooled embedding: ..." (for example "Embeddings weren't enabled in the context options"),
// `invalid_input` with the normalisation texts.
std::expected<std::vector<float>, GenerationError> encode_pooled_embedding(ContextHolder& context,
                                                                          const llama_batch& batch,
                                                                          uint32_t source_dim, uint32_t dim,
                                                                          EmbeddingPass pass);

// encode_pooled_embedding on a live context; `unsupported` "Inference context is unavailable"
// without one.
std::expected<std::vector<float>, GenerationError> evaluate_embedding_step(ContextHolder* context,
                                                                          const llama_batch& batch,
                                                                          uint32_t source_dim, uint32_t dim,
                                                                          EmbeddingPass pass);

// One prompt in, one normalised vector out, with the context memory cleared first. Holds the
// state's generation lock throughout.
std::expected<std::vector<float>, GenerationError> embed_prompt(WorkerState& state, std::string_view prompt);

// "title: <title> | text: <text>"; blank title or text refused.
std::expected<std::vector<float>, GenerationError> embed_document_text(WorkerState& state, std::string_view title,
                                                                      std::string_view text);

// The query prompt with its "{query}" replaced by `query`; a blank query refused.
std::expected<std::vector<float>, GenerationError> embed_query_text(WorkerState& state, std::string_view query);

// Submits `embed_query_text` to an embedding worker and waits for the vector.
std::expected<std::vector<float>, GenerationError> embed_query(WorkerHandle& worker, std::string query);

}  // namespace avno::llm
