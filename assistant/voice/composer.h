// The dictation composer: where dictated text goes into the text being typed, and whether a
// space goes before and after it. Texts are UTF-8; offsets are UTF-16 code units, as the page
// counts them. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/voice/voice_error.h"

namespace avno::voice {

struct ComposedText {
  std::string text;
  std::uint32_t caret_utf16 = 0;  // after the dictated text and its trailing space
};

// Replaces [start, end) of `text` with `voice`, with the separators of `insertion_separator`
// on both sides. An offset off a character boundary (inside a surrogate pair, beyond the text)
// or start after end is `range_not_on_boundary`.
std::expected<ComposedText, VoiceError> compose_insertion(std::string_view text, std::uint32_t start,
                                                          std::uint32_t end, std::string_view voice);

// One space or nothing between two pieces of running text.
std::string_view word_separator(std::string_view left, std::string_view right);

// `word_separator`, refined for punctuation, quotes, emoji, joining symbols and currency.
std::string_view insertion_separator(std::string_view left, std::string_view right);

// The last character that is not a mark (the first character when all are marks).
std::optional<char32_t> last_base_char(std::string_view text);

// The text's length in UTF-16 code units.
std::uint64_t utf16_length(std::string_view text);

}  // namespace avno::voice
