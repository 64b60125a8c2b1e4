#pragma once
// Exact top-k search of an opened pack and the loading of its passages. Any thread; several
// calls may share one PackIndex (see pack_index.h for the locks they take).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/retrieval/pack_index.h"
#include "assistant/retrieval/pack_rows.h"

namespace avno::retrieval {

struct SearchCandidate {
  std::uint64_t row = 0;
  float score = 0.0f;
};

// The rows scoring at least `threshold` (IEEE total order), best first, ties by lower row, at
// most k. Input errors (InvalidInput) come before any file is touched: "query has {} dimensions;
// expected {}", "query contains a non-finite component", "threshold must be finite and between
// 0 and 1". A pack file that changed since opening fails with "knowledge file changed while open".
std::expected<std::vector<PackHit>, KnowledgeError> search_pack_vectors(PackIndex& index, std::span<const float> query,
                                                                       std::uint32_t k, float threshold);

// The top-k rows by score only (no metadata), as search_pack_vectors ranks them; its input
// checks and change checks included.
std::expected<std::vector<SearchCandidate>, KnowledgeError> rank_pack_rows(PackIndex& index,
                                                                          std::span<const float> query,
                                                                          std::uint32_t k, float threshold);

// One hit per candidate, in their order; each metadata block read and decompressed once.
std::expected<std::vector<PackHit>, KnowledgeError> read_pack_rows(PackIndex& index,
                                                                  const std::vector<SearchCandidate>& candidates);

// The digest naming the revision's exact text (manifest, meta.zst, offsets); computed once.
std::expected<std::string, KnowledgeError> pack_text_revision(PackIndex& index);

// The row a stored locator names, when it is of this pack, this text revision and in range.
std::expected<std::optional<PackHit>, KnowledgeError> load_pack_passage(PackIndex& index,
                                                                       const records::PassageLocator& locator);

}  // namespace avno::retrieval
