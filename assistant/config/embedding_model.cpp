/*
 * Fills in one fixed entry for the embedding model, with only the host part of its address
 * depending on the environment.
 */
#include "assistant/config/embedding_model.h"

#include <fmt/format.h>

#include "assistant/config/download_settings.h"

namespace avno::config {

EmbeddingModelEntry embedding_model_entry() {
  EmbeddingModelEntry entry;
  entry.url =
      fmt::format("{}/{}/embeddinggemma-300M-GGUF/resolve/{}/embeddinggemma-300M-Q8_0.gguf",
                  settings::model_host_base_url(), settings::kEmbeddingOrganisation,
                  settings::kEmbeddingRevision);
  entry.sha256 = std::string(settings::kEmbeddingSha256);
  entry.id = "embeddinggemma-300m-q8-0";
  // Plain text, not a format string here, so the braces stay in the stored prompt.
  entry.query_prompt = "task: search result | query: {query}";
  entry.size = 333590944;
  entry.source_dim = 768;
  entry.dim = 512;
  // Context, batch and micro-batch are equal, so an input filling the context still fits one
  // batch.
  entry.context_size = 2048;
  entry.batch_size = 2048;
  entry.micro_batch_size = 2048;
  entry.hits_per_pack = 2;
  entry.context_byte_cap = 6000;
  return entry;
}

}  // namespace avno::config
