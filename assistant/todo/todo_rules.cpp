/*
 * Cleans and checks to-do titles and defines the order in which to-dos are listed. Title text is
 * walked as UTF-8 through decode_at, which treats a malformed byte as a character of its own, so
 * bad input is carried along rather than rejected. validate_todo_title normalizes first and
 * measures the result, so callers get back the form to be stored.
 */
#include "assistant/todo/todo_rules.h"

#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace avno::todo {
namespace {

// One decoded character: its code point (none for an invalid byte) and its byte length.
struct Decoded {
  char32_t code;
  bool valid;
  // At least 1 even for an invalid byte, so loops that step by it come to an end.
  std::size_t length;
};

// Needs i below s.size().
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, true, 1};
  // Length 0 marks bytes that can't begin a character: continuation bytes, 0xC0 and 0xC1, and
  // those from 0xF5 up.
  std::size_t length = b0 >= 0xF5 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (length == 0 || i + length > s.size()) return {0, false, 1};
  // The shift leaves just the payload bits of the first byte. For E2 80 9C the mask is 0x0F,
  // giving 2, then 0x80, then 0x201C.
  char32_t code = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, false, 1};
    code = (code << 6) | (b & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, false, 1};
  return {code, true, length};
}

// Unicode's White_Space characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The full upper-case mapping of one character (ß becomes SS), in the root locale.
std::string full_upper(char32_t c) {
  icu::UnicodeString one{static_cast<UChar32>(c)};
  one.toUpper(icu::Locale::getRoot());
  std::string out;
  one.toUTF8String(out);
  return out;
}

bool trimmed_at_start(char32_t c) { return is_space(c) || c == U'"' || c == 0x201C || c == 0x201D; }
bool trimmed_at_end(char32_t c) { return trimmed_at_start(c) || c == U'.'; }

}  // namespace

std::optional<std::string> normalize_todo_title(std::string_view title) {
  // Runs of white space become one blank; invalid bytes are kept as they are.
  std::string collapsed;
  bool pending_space = false;
  for (std::size_t i = 0; i < title.size();) {
    const Decoded d = decode_at(title, i);
    if (d.valid && is_space(d.code)) {
      // Set only once text has been collected, so leading white space vanishes; trailing white
      // space is never written because no character follows it.
      pending_space = !collapsed.empty();
      i += d.length;
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    collapsed.append(title.substr(i, d.length));
    i += d.length;
  }

  std::size_t start = 0;
  while (start < collapsed.size()) {
    const Decoded d = decode_at(collapsed, start);
    if (!d.valid || !trimmed_at_start(d.code)) break;
    start += d.length;
  }
  // Moves past each character that must stay, so a full stop inside, as in "Buy 1.5 l.", survives
  // and only the last one goes.
  std::size_t end = start;
  for (std::size_t i = start; i < collapsed.size();) {
    const Decoded d = decode_at(collapsed, i);
    i += d.length;
    if (!d.valid || !trimmed_at_end(d.code)) end = i;
  }
  if (end == start) return std::nullopt;

  const std::string_view kept = std::string_view{collapsed}.substr(start, end - start);
  const Decoded first = decode_at(kept, 0);
  // An invalid first byte is copied unchanged; its length is 1, so the rest is appended from the
  // right place.
  std::string out = first.valid ? full_upper(first.code) : std::string{kept.substr(0, 1)};
  out.append(kept.substr(first.length));
  return out;
}

std::expected<std::string, TodoError> validate_todo_title(std::string_view title) {
  auto normalized = normalize_todo_title(title);
  if (!normalized) return std::unexpected(TodoError{TodoError::Code::TitleMissing});
  std::size_t chars = 0;
  // Counts code points, not bytes, with an invalid byte counting as one. A title of exactly
  // kMaxTitleChars passes.
  for (std::size_t i = 0; i < normalized->size(); ++chars) i += decode_at(*normalized, i).length;
  if (chars > kMaxTitleChars) return std::unexpected(TodoError{TodoError::Code::TitleTooLong, kMaxTitleChars});
  return std::move(*normalized);
}

// Open to-dos come first, earliest due time leading; done ones follow, latest completion leading.
// Equal keys give false both ways, as std::sort requires.
bool todo_list_order(const records::Todo& a, const records::Todo& b) {
  const bool a_done = a.completed_at_ms.has_value();
  const bool b_done = b.completed_at_ms.has_value();
  if (a_done != b_done) return !a_done;
  if (!a_done) {
    // A missing due time becomes the largest value, which puts it after the dated ones.
    const auto a_due = a.due_at_ms.value_or(std::numeric_limits<std::int64_t>::max());
    const auto b_due = b.due_at_ms.value_or(std::numeric_limits<std::int64_t>::max());
    if (a_due != b_due) return a_due < b_due;
  } else if (*a.completed_at_ms != *b.completed_at_ms) {
    return *a.completed_at_ms > *b.completed_at_ms;
  }
  return a.created_at_ms < b.created_at_ms;
}

}  // namespace avno::todo
