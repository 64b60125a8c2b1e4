/*
 * Decides the spacing at a join by looking at the characters that meet there, then splices
 * dictated text into the typed text. `word_separator` gives the basic answer and
 * `insertion_separator` can only turn its space into nothing. `compose_insertion` maps the UTF-16
 * range to bytes and asks for a separator on each side of the voice text. Nothing is kept between
 * calls.
 */
#include "assistant/voice/composer.h"

#include <unicode/utf8.h>

#include <vector>

#include "assistant/voice/char_classes.h"

namespace avno::voice {
namespace {

// One decoded character and the byte offset where it starts. Invalid bytes decode as U+FFFD,
// so a walk always advances.
struct Char {
  char32_t value;
  std::size_t offset;
  std::size_t size;
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> chars;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    // U8_NEXT moves `i` past the character and yields a negative value for ill-formed input. For
    // "a" followed by a four-byte emoji the entries have offsets 0 and 1 and sizes 1 and 4.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    chars.push_back(Char{static_cast<char32_t>(c), static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)});
  }
  return chars;
}

std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<std::int32_t>(text.size()), c);
  return static_cast<char32_t>(c < 0 ? 0xFFFD : c);
}

// Straight quotes have no direction and fall in neither the opening nor the closing class, so the
// text around them has to decide.
bool is_straight_quote(char32_t c) { return c == U'"' || c == U'\''; }

// Rule 3: a currency sign typed after an amount is followed by a space, one typed before the
// dictated amount sticks to it.
bool currency_sticks(std::string_view left, char32_t sign) {
  const auto chars = decode(left);
  std::size_t cut = left.size();
  // The sign was found by skipping trailing marks, so it need not be the last character; searching
  // backwards finds the same one. In "paid 5 $" the text before it trims to "paid 5", which ends
  // in a digit, so the space stays. In "costs $" it ends in "s", so the amount sticks.
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    if (it->value == sign) { cut = it->offset; break; }
  }
  auto before = decode(left.substr(0, cut));
  while (!before.empty() && is_white_space(before.back().value)) before.pop_back();
  return before.empty() || !is_numeric(before.back().value);
}

bool opening_quote_sticks(std::string_view left) {
  while (!left.empty() && is_straight_quote(static_cast<unsigned char>(left.back()))) left.remove_suffix(1);
  // With the whole run of quotes removed, a quote opens when nothing, white space or an opening
  // mark precedes it. `say "` leaves a space and sticks to the next word; `said "no"` leaves "o",
  // so the quote closes and a space follows.
  const auto c = last_base_char(left);
  return !c || is_white_space(*c) || is_opening_mark(*c);
}

bool closing_quote_sticks(std::string_view right) {
  while (!right.empty() && is_straight_quote(static_cast<unsigned char>(right.front()))) right.remove_prefix(1);
  const auto f = first_char(right);
  return !f || is_white_space(*f) || is_closing_mark(*f);
}

}  // namespace

std::optional<char32_t> last_base_char(std::string_view text) {
  const auto chars = decode(text);
  if (chars.empty()) return std::nullopt;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    if (!is_mark(it->value)) return it->value;
  }
  // Returning a mark here keeps nullopt reserved for empty text.
  return chars.front().value;
}

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (const auto& c : decode(text)) units += c.value > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view word_separator(std::string_view left, std::string_view right) {
  const auto f = first_char(right);
  if (!f || is_white_space(*f)) return "";
  const auto c = last_base_char(left);
  if (!c || is_white_space(*c)) return "";
  if (is_no_space_script(*c) || is_no_space_script(*f)) return "";
  return " ";
}

std::string_view insertion_separator(std::string_view left, std::string_view right) {
  if (word_separator(left, right).empty()) return "";
  // Both dereferences rely on the check above: a non-empty separator means that both sides have a
  // character.
  const char32_t c = *last_base_char(left);
  const char32_t f = *first_char(right);
  // Joining symbols count only on the left: "a/" and "b" give "a/b", while "a" and "/b" keep the
  // space.
  if (is_opening_mark(c) || is_closing_mark(f) || is_pictographic(c) || is_pictographic(f) || is_joining_symbol(c)) {
    return "";
  }
  if (is_currency(c) && currency_sticks(left, c)) return "";
  if (is_straight_quote(c) && opening_quote_sticks(left)) return "";
  if (is_straight_quote(f) && closing_quote_sticks(right)) return "";
  return " ";
}

std::expected<ComposedText, VoiceError> compose_insertion(std::string_view text, std::uint32_t start,
                                                          std::uint32_t end, std::string_view voice) {
  const auto off_boundary = std::unexpected(VoiceError::of(VoiceErrorKind::range_not_on_boundary));
  if (start > end) return off_boundary;
  // Map both UTF-16 offsets to byte offsets; only offsets that fall on a character start (or
  // the end of the text) have one.
  std::optional<std::size_t> start_byte, end_byte;
  std::uint64_t units = 0;
  // In "a", an emoji, "b" the characters start at units 0, 1 and 3. Offset 2 equals none of them,
  // so it stays unset and is refused below.
  for (const auto& c : decode(text)) {
    if (units == start) start_byte = c.offset;
    if (units == end) end_byte = c.offset;
    units += c.value > 0xFFFF ? 2 : 1;
  }
  // The walk visits character starts only, so the end of the text, where `units` is now the full
  // length, is matched here.
  if (units == start) start_byte = text.size();
  if (units == end) end_byte = text.size();
  if (!start_byte || !end_byte) return off_boundary;

  const std::string_view before = text.substr(0, *start_byte);
  const std::string_view after = text.substr(*end_byte);
  // The neighbours are taken from outside the replaced range. An empty `voice` yields no separator
  // on either side, so the call then just deletes the range.
  const std::string_view lead = insertion_separator(before, voice);
  const std::string_view trail = insertion_separator(voice, after);
  ComposedText out;
  out.text.reserve(text.size() + voice.size() + 2);
  out.text.append(before).append(lead).append(voice).append(trail);
  // The caret has to be measured before the tail is appended. "oh" placed before "hello" gives "oh
  // " and caret 3.
  out.caret_utf16 = static_cast<std::uint32_t>(utf16_length(out.text));
  out.text.append(after);
  return out;
}

}  // namespace avno::voice
