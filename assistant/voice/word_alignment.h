// The word rules that the rolling windows and the recorded pass share: moving window-relative
// word timings onto the stream, finding where a new word list continues after the committed
// words, counting agreeing words, and joining words into text. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/voice/timed_word.h"
#include "assistant/voice/voice_error.h"

namespace avno::voice {

inline constexpr std::uint64_t kTimingTolerance = 3200;  // 0.2 s

// Checks the words of the window [start, end) (non-blank text, starts in order, end not before
// start, end within the window) and adds `start` to their timings; any violation is
// `alignment_lost`.
std::expected<void, VoiceError> shift_word_timings(std::vector<TimedWord>& words, std::uint64_t start, std::uint64_t end);

// The word without surrounding white space and sentence punctuation, lowercased; the
// white-space-trimmed text when nothing else remains.
std::string normalize_word_for_match(std::string_view text);

// The index of the first word after the context's last committed word; `alignment_lost` when
// that word matches twice or the list starts before the committed mark without matching it.
std::expected<std::size_t, VoiceError> find_resume_index(const CommitContext& context, std::span<const TimedWord> words);

// How many words of `fresh` agree with `previous`, pair by pair from the start of each.
std::size_t agreeing_prefix_len(std::span<const TimedWord> fresh, std::span<const TimedWord> previous);

// The texts joined with the composer's word separator.
std::string join_transcript_segments(std::span<const TimedWord> words);

// |a - b| for sample marks.
inline std::uint64_t mark_distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }
// a - b, or 0 when b is larger.
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// The overlap of [a0, a1) and [b0, b1).
std::uint64_t overlap_of(const TimedWord& a, const TimedWord& b);

}  // namespace avno::voice
