// The grounded-sources block at the end of a stored answer: "\n\n", the begin marker, a line
// "Sources: " + JSON array of `GroundedSource`, the end marker. The chat store appends it when
// an assistant message is saved with sources and splits it off when answers are shown.
// Only the current (version 2) layout is handled here. Stateless.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/source_records.h"

namespace avno::db {

inline constexpr const char* kSourcesBeginMarker = "----- BEGIN AVNO GROUNDED SOURCES v2 -----";
inline constexpr const char* kSourcesEndMarker = "----- END AVNO GROUNDED SOURCES -----";
inline constexpr std::size_t kMaxGroundedSources = 64;

struct AnswerWithSources {
  std::string text;
  std::vector<records::GroundedSource> sources;
};

// Splits a valid trailing block off (one final line feed after it is ignored); any other text
// comes back whole with no sources. Never fails.
AnswerWithSources split_answer_sources(std::string_view stored);

// The text to store: trimmed of white space, every line equal to a block marker prefixed
// "[model] " (line ends become "\n"), with the block appended when there are sources
// and the text is not empty. More than 64 sources is refused with "too many grounded sources".
std::expected<std::string, std::string> append_grounded_sources_block(std::string_view text,
                                                                       const std::vector<records::GroundedSource>& sources);

}  // namespace avno::db
