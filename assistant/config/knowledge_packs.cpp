/*
 * Builds the knowledge-pack catalogue by joining a fixed table of pack facts with the digests kept
 * in settings. Each entry is composed in build_entry, which also applies any pin override for that
 * pack before the total size is worked out. Nothing is cached here: a lookup by id builds the full
 * catalogue and takes one entry from it.
 */
#include "assistant/config/knowledge_packs.h"

#include <fmt/format.h>

#include "assistant/config/download_settings.h"

namespace avno::config {
namespace {

struct PackRow {
  std::string_view stable_id;
  std::string_view label;
  std::string_view revision;
  std::string_view folder;
  // In the same file order as the digests: manifest.json, vectors.i8, meta.zst, meta.offsets.
  std::array<uint64_t, 4> file_sizes;
  std::string_view credit;
  std::string_view wiki_host;
  uint32_t max_chars;
  float min_score;
};

// Rows are matched to settings::kKnowledgePackSha256 by position, not by id, so reordering or
// adding a pack means changing both tables alike.
constexpr std::array<PackRow, 3> kPacks = {{
    {"simplewiki",
     "Simple English Wikipedia",
     "simplewiki-2026-10-01",
     "simplewiki",
     {1237, 135822336, 33622894, 16592},
     "Simple English Wikipedia contributors",
     settings::kSimpleWikipediaHost,
     600,
     0.55f},
    {"wikibooks",
     "Wikibooks",
     "enwikibooks-2026-10-01",
     "wikibooks",
     {1243, 128000000, 74618756, 15640},
     "Wikibooks contributors",
     settings::kWikibooksHost,
     1400,
     0.58f},
    {"fullwiki",
     "English Wikipedia",
     "enwiki-2026-10-01",
     "fullwiki",
     {2071, 270491136, 93564307, 33032},
     "English Wikipedia contributors",
     settings::kWikipediaHost,
     600,
     0.55f},
}};

constexpr std::string_view kPackRepository = "datasets/orvi-ai/avno-knowledge-packs";

KnowledgePackEntry build_entry(const PackRow& row, const std::array<std::string_view, 4>& digests) {
  KnowledgePackEntry e;
  e.stable_id = std::string(row.stable_id);
  e.label = std::string(row.label);
  e.revision = std::string(row.revision);
  e.base_url = fmt::format("{}/{}/resolve/{}/{}/data/", settings::model_host_base_url(),
                           kPackRepository, settings::kKnowledgePackRevision, row.folder);
  e.file_sizes = row.file_sizes;
  for (size_t i = 0; i < digests.size(); ++i) e.file_sha256[i] = std::string(digests[i]);
  // Doubled braces are fmt's escape, so the result ends in a literal "/wiki/{title}" for later
  // substitution.
  e.url_template = fmt::format("{}/wiki/{{title}}", row.wiki_host);
  e.credit = std::string(row.credit);
  e.license_label = "CC BY-SA 4.0";
  e.license_url = std::string(settings::kLicenseUrl);
  e.public_pack_url = fmt::format("{}/{}/tree/{}/{}", settings::model_host_base_url(), kPackRepository,
                                  settings::kKnowledgePackRevision, row.folder);
  e.modification_notice = "Adapted by Orvi";
  // Sizes and digests are replaced together, since a digest only makes sense for the file whose
  // size goes with it.
  if (auto pins = settings::knowledge_pack_pin_override(row.stable_id)) {
    e.file_sizes = pins->sizes;
    e.file_sha256 = std::move(pins->sha256);
  }
  // Must follow the override so the total describes the files in use. The built-in simplewiki row
  // gives 1237 + 135822336 + 33622894 + 16592 = 169463059, while override sizes 1, 2, 3 and 4
  // would give 10.
  for (auto size : e.file_sizes) e.download_size_bytes += size;
  e.max_chars = row.max_chars;
  e.min_score = row.min_score;
  return e;
}

}  // namespace

std::vector<KnowledgePackEntry> knowledge_pack_catalog() {
  std::vector<KnowledgePackEntry> packs;
  packs.reserve(kPacks.size());
  for (size_t i = 0; i < kPacks.size(); ++i) {
    packs.push_back(build_entry(kPacks[i], settings::kKnowledgePackSha256[i]));
  }
  return packs;
}

std::optional<KnowledgePackEntry> knowledge_pack_by_id(std::string_view stable_id) {
  for (auto& entry : knowledge_pack_catalog()) {
    // The match is exact and case-sensitive. The entry belongs to a temporary catalogue that ends
    // with this call, so it is moved out rather than copied.
    if (entry.stable_id == stable_id) return std::move(entry);
  }
  return std::nullopt;
}

}  // namespace avno::config
