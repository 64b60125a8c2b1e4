// Small text operations of prompt rendering and streaming: trimming, reasoning-section removal and
// the stop-sequence hold-back of streamed text. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avno::llm {

// Removes space, tab, line feed, carriage return, vertical tab and form feed from both ends.
std::string_view trim_ascii_space(std::string_view text);

// Removes line feeds (only U+000A) from the start or the end.
std::string_view trim_leading_newlines(std::string_view text);
std::string_view trim_trailing_newlines(std::string_view text);

// Removes from the end every ASCII punctuation character and the CJK marks U+3002, U+FF01,
// U+FF1F, U+3001 and U+FF0C.
std::string_view trim_trailing_punctuation(std::string_view text);

// Appends `text` to `out` without any section from "<|channel>" up to the next "<channel|>"; an
// unclosed section runs to the end, a stray closing marker is dropped.
void strip_channel_sections(std::string_view text, std::string& out);
std::string strip_thought_channels(std::string_view text);

// The largest byte length r >= `best` of a prefix of `stop` that ends at a character boundary
// after the first `skip` characters and with which `generated` ends; `best` when none does.
std::size_t stop_prefix_overlap(std::string_view stop, std::string_view generated,
                                std::size_t skip, std::size_t best);

struct EmittableText {
  std::optional<std::string> text;  // never empty when present
  bool stop_found = false;
};

// Takes from `unsent` what can be shown. A stop sequence found (the earliest wins) cuts the text
// before it and clears `unsent`. Otherwise, unless `flush`, the longest end of `unsent` that may
// begin a stop sequence is held back. Empty stop sequences are ignored.
EmittableText take_emittable_text(std::string& unsent, const std::vector<std::string>& stops,
                                  bool flush);

// Appends `bytes` to `text`, replacing invalid UTF-8 by U+FFFD; an incomplete sequence at the end
// stays in `bytes` unless `flush` (then it becomes one U+FFFD).
void drain_utf8(std::string& bytes, std::string& text, bool flush);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace avno::llm
