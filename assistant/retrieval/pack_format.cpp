/*
 * Supplies the fixed embedding contract, the name check and the download description of a pack
 * revision. Loading a pack compares its manifest with the contract, and the name check runs before
 * a name is trusted as part of a path.
 */
#include "assistant/retrieval/pack_format.h"

#include "assistant/retrieval/citation_label.h"
#include "libs/core/utf8.h"

namespace avno::retrieval {

IndexContract index_contract_v1() {
  return IndexContract{
      .model = "ggml-org/embeddinggemma-300M-GGUF:embeddinggemma-300M-Q8_0.gguf",
      .doc_prompt = "title: {title} | text: {text}",
      .query_prompt = "task: search result | query: {query}",
      .quant = "int8",
      .meta_codec = "zstd-blocks",
      .source_dim = 768,
      .dim = 512,
      .scale = 127,
      .meta_rows_per_block = 128,
      .matryoshka = true,
  };
}

bool is_safe_path_component(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // The encoding is settled before the control-character scan, so "\xFF" is refused here.
  if (!core::check_utf8(core::text_bytes(name))) return false;
  if (has_control_character(name)) return false;
  return name.find_first_of("/:\\") == std::string_view::npos;
}

std::expected<assets::Asset, assets::DownloadError> knowledge_pack_asset(const config::KnowledgePackEntry& entry) {
  assets::AssetFiles files;
  // Name, digest and size are joined by index, so the entry's arrays must keep the order of
  // kKnowledgePackFiles.
  for (std::size_t i = 0; i < config::kKnowledgePackFiles.size(); ++i) {
    const std::string name(config::kKnowledgePackFiles[i]);
    files.push_back({name, entry.base_url + name, entry.file_sha256[i], entry.file_sizes[i]});
  }
  return assets::validate_asset({"knowledge", entry.stable_id, entry.revision}, std::move(files));
}

}  // namespace avno::retrieval
