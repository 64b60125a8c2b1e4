#pragma once
// Knowledge-pack revisions on disk: the four files of a revision folder, path-safe names, the
// embedding index contract every revision matches, and the text-revision digest label.
//
// manifest.json  one JSON object, 1 byte to 1 MiB (records::Manifest)
// vectors.i8     count × dim signed bytes, row r at r × dim; component = byte / scale
// meta.offsets   B + 1 little-endian u64 offsets into meta.zst, B = ceil(count / R)
// meta.zst       B zstd streams back to back; block b holds rows b×R … as UTF-8 lines

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "assistant/config/knowledge_packs.h"
#include "libs/assets/asset.h"

namespace avno::retrieval {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kVectorsFile = "vectors.i8";
inline constexpr std::string_view kMetadataFile = "meta.zst";
inline constexpr std::string_view kOffsetsFile = "meta.offsets";

inline constexpr std::uint64_t kMaxManifestBytes = 1048576;
inline constexpr std::uint64_t kMaxBlockBytes = 1048576;

// Names this digest and its version; stored in every pack locator, so it never changes.
inline constexpr std::string_view kTextRevisionLabel = "avno-knowledge-text-rev-v1";
static_assert(kTextRevisionLabel.size() == 26);

struct IndexContract {
  std::string model;
  std::string doc_prompt;
  std::string query_prompt;
  std::string quant;
  std::string meta_codec;
  std::uint32_t source_dim = 0;
  std::uint32_t dim = 0;
  std::uint32_t scale = 0;
  std::uint64_t meta_rows_per_block = 0;
  bool matryoshka = false;
};

// The values every pack revision and notes index is built with.
IndexContract index_contract_v1();

// 1 to 255 bytes, not "." or "..", no control character and none of "/", ":" and "\".
bool is_safe_path_component(std::string_view name);

// The downloadable asset of the entry's revision: key knowledge/<stable id>/<revision>, the four
// files at base_url + file name with their sizes and digests. Errors: validate_asset's.
std::expected<assets::Asset, assets::DownloadError> knowledge_pack_asset(const config::KnowledgePackEntry& entry);

}  // namespace avno::retrieval
