#pragma once
// Source texts as they enter prompts, and the byte spans of them that an answer used. Every
// source text is cleaned the same way (cleaning version 1); spans are byte ranges of the cleaned
// text with the SHA-256 of their bytes. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/grounding_records.h"
#include "assistant/retrieval/knowledge_error.h"

namespace avno::retrieval {

inline constexpr std::uint32_t kCleaningVersion = 1;
inline constexpr std::size_t kMaxSpans = 8;
inline constexpr std::uint32_t kMaxSpanEnd = 65536;
inline constexpr std::size_t kMaxSpanSourceBytes = 65536;

// Line ends to "\n", each line through the context-marker guard, trimmed of white space.
std::string sanitize_source_text(std::string_view text);

// The shape check of a recorded passage (version, 1 to 8 ordered non-empty spans ending by
// 65536, digests, locator fields).
bool validate_included_passage(const records::IncludedPassage& passage);

// The span texts of `passage` in `source_text` once cleaned; none when the passage is invalid,
// the text is over 65536 bytes, or a span is out of range, off a character boundary or has
// another digest.
std::optional<std::vector<std::string>> passage_from_locator(const records::IncludedPassage& passage,
                                                             std::string_view source_text);

// `text` as one span. Error: InvalidInput "included passage is too large" from 2^32 bytes on.
std::expected<records::IncludedPassage, KnowledgeError> full_text_passage(const records::PassageLocator& locator,
                                                                          std::string_view text);

// `text` cut to at most `max_bytes`, moved back to the start of a UTF-8 character.
std::string_view cut_at_char_boundary(std::string_view text, std::uint64_t max_bytes);

}  // namespace avno::retrieval
