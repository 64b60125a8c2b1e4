// The built-in catalogue of downloadable knowledge packs. Built anew on every call (the caller
// owns the list); pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avno::config {

// The four files of every pack, in file order.
inline constexpr std::array<std::string_view, 4> kKnowledgePackFiles = {
    "manifest.json", "vectors.i8", "meta.zst", "meta.offsets"};

struct KnowledgePackEntry {
  std::string stable_id;
  std::string label;
  std::string revision;  // the dated pack revision; names its install folder
  std::string base_url;  // a file's address is base_url followed by its name
  std::array<uint64_t, 4> file_sizes{};
  std::array<std::string, 4> file_sha256;
  std::string url_template;  // a row's source article, with "{title}"
  std::string credit;
  std::string license_label;
  std::string license_url;
  std::string public_pack_url;
  std::string modification_notice;
  uint64_t download_size_bytes = 0;  // the sum of file_sizes
  uint32_t max_chars = 0;
  float min_score = 0.0f;  // a hit scoring exactly this stays

  friend bool operator==(const KnowledgePackEntry&, const KnowledgePackEntry&) = default;
};

// The three packs: "simplewiki", "wikibooks", "fullwiki".
std::vector<KnowledgePackEntry> knowledge_pack_catalog();

// The pack whose stable id equals `stable_id` byte for byte (no case folding, no trimming).
std::optional<KnowledgePackEntry> knowledge_pack_by_id(std::string_view stable_id);

}  // namespace avno::config
