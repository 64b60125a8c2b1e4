/*
 * Compares and places recognised words by text and by time. A window's words are first checked and
 * moved to stream positions by shift_word_timings; find_resume_index then looks for the last
 * committed word among them, so that the caller can skip what is already committed.
 * agreeing_prefix_len measures how far two recognitions agree, using the same normalised text and
 * start tolerance. The functions keep no state between calls, and broken timings or an ambiguous
 * match end in `alignment_lost` rather than a guess.
 */
#include "assistant/voice/word_alignment.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "assistant/voice/composer.h"

namespace avno::voice {
namespace {

const VoiceError kAlignmentLost = VoiceError::of(VoiceErrorKind::alignment_lost);

// Takes whole code points, since the set goes beyond ASCII to CJK, Arabic, Devanagari and Spanish
// marks. Apostrophes and hyphens are not in it, so they stay part of a word.
bool is_match_punctuation(UChar32 c) {
  switch (c) {
    case '.': case ',': case '!': case '?': case ':': case ';': case '"':
    case 0x2026: case 0x3002: case 0xFF0C: case 0xFF01: case 0xFF1F: case 0x061B: case 0x060C:
    case 0x0964: case 0x0965: case 0x00BF: case 0x00A1: case 0x201C: case 0x201D:
      return true;
    default:
      return false;
  }
}

// [begin, end) of `u` without leading and trailing characters for which `drop` holds.
template <class Drop>
icu::UnicodeString trimmed(const icu::UnicodeString& u, Drop drop) {
  // Both positions count UTF-16 units; moveIndex32 steps over a surrogate pair as one character,
  // so a pair is never split.
  std::int32_t begin = 0, end = u.length();
  while (begin < end && drop(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
  while (end > begin && drop(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
  return icu::UnicodeString(u, begin, end - begin);
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_blank(std::string_view text) {
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  return trimmed(u, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; }).isEmpty();
}

// Unsigned, so `end` must not be before `start`; shift_word_timings refuses words that break this.
std::uint64_t duration(const TimedWord& w) { return w.end - w.start; }

bool within_tolerance(const TimedWord& a, const TimedWord& b) {
  return mark_distance(a.start, b.start) <= kTimingTolerance && mark_distance(a.end, b.end) <= kTimingTolerance;
}

// One match in `words` by `matches`; a second is `alignment_lost`.
template <class Match>
std::expected<std::optional<std::size_t>, VoiceError> unique_match(std::span<const TimedWord> words, Match matches) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!matches(words[i])) continue;
    // Two candidates leave the resume point unclear: taking the first could repeat a word and
    // taking the second could drop one.
    if (found) return std::unexpected(kAlignmentLost);
    found = i;
  }
  return found;
}

}  // namespace

// Intervals that only touch, or lie apart, overlap by 0.
std::uint64_t overlap_of(const TimedWord& a, const TimedWord& b) {
  const std::uint64_t lo = std::max(a.start, b.start), hi = std::min(a.end, b.end);
  return hi > lo ? hi - lo : 0;
}

std::expected<void, VoiceError> shift_word_timings(std::vector<TimedWord>& words, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t length = saturating_sub(end, start);
  std::uint64_t previous_start = 0;
  for (const auto& w : words) {
    // All words are checked before the first is changed, so a failure leaves the list as it was.
    // Equal starts and overlapping words pass; only a start that goes backwards is refused.
    if (is_blank(w.text) || w.start < previous_start || w.end < w.start || w.end > length) return std::unexpected(kAlignmentLost);
    previous_start = w.start;
  }
  for (auto& w : words) {
    w.start += start;
    w.end += start;
  }
  return {};
}

std::string normalize_word_for_match(std::string_view text) {
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const auto spaced = trimmed(u, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
  // Only the edges are stripped: "U.S." becomes "u.s". The root locale keeps lowercasing
  // independent of the user's language settings.
  auto bare = trimmed(spaced, is_match_punctuation);
  if (bare.isEmpty()) return utf8(spaced);
  return utf8(bare.toLower(icu::Locale::getRoot()));
}

std::expected<std::size_t, VoiceError> find_resume_index(const CommitContext& context, std::span<const TimedWord> words) {
  if (!context.last_word || words.empty()) return 0;
  const TimedWord& last = *context.last_word;
  const std::string last_text = normalize_word_for_match(last.text);
  auto strict = unique_match(words, [&](const TimedWord& w) {
    if (!within_tolerance(w, last)) return false;
    const std::uint64_t shorter = std::min(duration(w), duration(last));
    // The overlap must exceed half of the shorter word. Words of zero length never overlap, so two
    // of them match only when they start at the same sample.
    const bool overlapping = 2 * overlap_of(w, last) > shorter || (duration(w) == 0 && duration(last) == 0 && w.start == last.start);
    return overlapping && normalize_word_for_match(w.text) == last_text;
  });
  if (!strict) return std::unexpected(strict.error());
  if (*strict) return **strict + 1;
  // The second try ignores the text, for a word now recognised differently, and asks for more in
  // time: an overlap above half of the longer word, and an end no later than the committed mark.
  // It runs only when the strict search found nothing, not when it found two.
  auto loose = unique_match(words, [&](const TimedWord& w) {
    const std::uint64_t longer = std::max(duration(w), duration(last));
    return within_tolerance(w, last) && 2 * overlap_of(w, last) > longer && w.end <= context.committed_mark;
  });
  if (!loose) return std::unexpected(loose.error());
  if (*loose) return **loose + 1;
  // With no match, a list that starts at or after the mark is all new. One that starts earlier may
  // repeat committed audio, so it is refused.
  if (words.front().start >= context.committed_mark) return 0;
  return std::unexpected(kAlignmentLost);
}

std::size_t agreeing_prefix_len(std::span<const TimedWord> fresh, std::span<const TimedWord> previous) {
  std::size_t k = 0;
  // Only starts are compared in time, so a word whose end moved between two recognitions still
  // agrees. The first mismatch stops the count, even if later pairs agree.
  while (k < fresh.size() && k < previous.size() &&
         normalize_word_for_match(fresh[k].text) == normalize_word_for_match(previous[k].text) &&
         mark_distance(fresh[k].start, previous[k].start) <= kTimingTolerance) {
    ++k;
  }
  return k;
}

std::string join_transcript_segments(std::span<const TimedWord> words) {
  std::string text;
  // The separator depends on the text so far and the next word, which is how Japanese words join
  // without a space.
  for (const auto& w : words) text.append(word_separator(text, w.text)).append(w.text);
  return text;
}

}  // namespace avno::voice
