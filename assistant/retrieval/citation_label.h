#pragma once
// Display labels of citations and block headings, and the line guards that keep source and
// model text from forging block marker lines. Pure.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/retrieval/knowledge_error.h"

namespace avno::retrieval {

inline constexpr std::string_view kContextBeginMarker = "----- BEGIN KNOWLEDGE CONTEXT -----";
inline constexpr std::string_view kContextEndMarker = "----- END KNOWLEDGE CONTEXT -----";
inline constexpr std::string_view kSourcesV2BeginMarker = "----- BEGIN AVNO GROUNDED SOURCES v2 -----";
inline constexpr std::string_view kSourcesV2EndMarker = "----- END AVNO GROUNDED SOURCES -----";
inline constexpr std::string_view kSourcesV1BeginMarker = "----- BEGIN AVNO KNOWLEDGE SOURCES v1 -----";
inline constexpr std::string_view kSourcesV1EndMarker = "----- END AVNO KNOWLEDGE SOURCES -----";

// Every character below U+0020 or from U+007F to U+009F replaced by one space (`keep_tab`:
// except the tab). Other bytes are copied unchanged.
std::string replace_control_characters(std::string_view text, bool keep_tab = false);

// True when `text` holds a character below U+0020 or from U+007F to U+009F.
bool has_control_character(std::string_view text);

// Control characters to spaces, runs of Unicode white space to one space, none at either end.
// Empty: InvalidInput "citation <label_name> must not be empty".
std::expected<std::string, KnowledgeError> normalize_citation_label(std::string_view text,
                                                                    std::string_view label_name);

// The normalised title ("Pack title"), with " — " and the normalised section ("Pack section")
// when there is one.
std::expected<std::string, KnowledgeError> citation_title(std::string_view title,
                                                          const std::optional<std::string>& section);

// A pack text line equal to a knowledge-context marker gets "[source] " in front.
std::string neutralize_context_marker_line(std::string_view line);
// Control characters except the tab become spaces; a line that then begins (after leading white
// space) with a knowledge-context marker gets "[source] " in front.
std::string neutralize_context_marker_line_b(std::string_view line);
// A model line equal to a grounded-sources marker gets "[model] " in front.
std::string neutralize_source_marker_line(std::string_view line);

}  // namespace avno::retrieval
