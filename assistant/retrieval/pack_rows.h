#pragma once
// One metadata row of a pack made into a hit: checked title and text, display labels, the
// rebuilt source address and the cleaned passage text. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/records/metadata_row_records.h"
#include "assistant/records/source_records.h"
#include "assistant/retrieval/knowledge_error.h"

namespace avno::retrieval {

struct PackHit {
  std::string text;        // cleaned, not trimmed
  std::string title;       // display label
  std::string source_url;  // as built from the template, not normalised
  records::PassageLocator locator;
  std::optional<std::string> section;
  float score = 0.0f;
};

// Spaces to "_", then every byte but ASCII letters, digits and "-._~/" as %XX (upper case).
std::string encode_title_for_url(std::string_view text);

// The template's first "{title}" replaced by the encoded title, "#" + encoded section appended;
// must parse as an https URL with a host.
std::expected<std::string, KnowledgeError> rebuild_source_url(std::string_view url_template, std::string_view title,
                                                              const std::optional<std::string>& section);

// The row algorithm; `revision` is the pack's text revision for the locator.
std::expected<PackHit, KnowledgeError> pack_hit_from_row(const records::MetadataRow& row, std::uint64_t row_index,
                                                         float score, std::uint32_t max_chars,
                                                         std::string_view url_template, const std::string& stable_id,
                                                         const std::string& revision);

}  // namespace avno::retrieval
