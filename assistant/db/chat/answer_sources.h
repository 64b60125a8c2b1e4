// The grounded-sources block at the end of a stored answer, as the chat store writes and reads
// it. The block formats and their checks live with the citation code of retrieval; this is the
// chat store's view of them (errors as display texts). Stateless.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/source_records.h"
#include "assistant/retrieval/citation.h"
#include "assistant/retrieval/citation_label.h"

namespace avno::db {

inline constexpr const char* kSourcesBeginMarker = retrieval::kSourcesV2BeginMarker.data();
inline constexpr const char* kSourcesEndMarker = retrieval::kSourcesV2EndMarker.data();
inline constexpr std::size_t kMaxGroundedSources = retrieval::kMaxGroundedSources;

using AnswerWithSources = retrieval::AnswerWithSources;

// Splits a valid trailing block (version 2 or 1) off; any other text comes back whole with no
// sources. Never fails.
inline AnswerWithSources split_answer_sources(std::string_view stored) {
  return retrieval::split_answer_sources(stored);
}

// The text to store: trimmed, marker lines guarded, with the block appended when there are
// sources and the text is not empty. Error: the citation check's display text (for example
// "invalid retrieval input: too many grounded sources").
std::expected<std::string, std::string> append_grounded_sources_block(std::string_view text,
                                                                       const std::vector<records::GroundedSource>& sources);

}  // namespace avno::db
