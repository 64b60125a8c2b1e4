// The built-in text-embedding model: where it comes from and how the embedding worker and
// knowledge retrieval use it. Built anew on every call; pure.
#pragma once

#include <cstdint>
#include <string>

namespace avno::config {

struct EmbeddingModelEntry {
  std::string url;
  std::string sha256;
  std::string id;
  std::string query_prompt;  // "{query}" is replaced by the search text
  uint64_t size = 0;
  uint32_t source_dim = 0;  // width of the vectors the model produces
  uint32_t dim = 0;         // width kept for retrieval
  uint32_t context_size = 0;
  uint32_t batch_size = 0;
  uint32_t micro_batch_size = 0;
  uint32_t hits_per_pack = 0;
  uint32_t context_byte_cap = 0;

  friend bool operator==(const EmbeddingModelEntry&, const EmbeddingModelEntry&) = default;
};

EmbeddingModelEntry embedding_model_entry();

}  // namespace avno::config
