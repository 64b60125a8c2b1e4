/*
 * Lower-cases text and finds its white space for the to-do language code. Pure ASCII is
 * lower-cased without ICU, other text through an ICU string. `split_white_space` and
 * `trim_white_space` both walk forward one code point at a time with `white_space_at`, and return
 * views into the caller's text, which must outlive them.
 */
#include "assistant/todo/todo_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace avno::todo {

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out.reserve(text.size());
    for (const char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  s.toUTF8String(out);
  return out;
}

bool is_white_space_char(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// `i` must be less than the size of `text`, as the byte there is read unchecked.
bool white_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    length = 1;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  // Moves `pos` past at least one byte even when the sequence is malformed, and then leaves `c`
  // negative, so callers keep advancing and treat bad bytes as text.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  length = static_cast<std::size_t>(pos) - i;
  return c >= 0 && u_isUWhiteSpace(c);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    if (white_space_at(text, i, length)) {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  if (text.size() > start) out.push_back(text.substr(start));
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 1;
    if (!white_space_at(text, start, length)) break;
    start += length;
  }
  // `end` moves only past characters that aren't white space, so inner blanks stay; all-blank text
  // gives an empty view.
  std::size_t end = start;
  std::size_t i = start;
  while (i < text.size()) {
    std::size_t length = 1;
    const bool space = white_space_at(text, i, length);
    i += length;
    if (!space) end = i;
  }
  return text.substr(start, end - start);
}

}  // namespace avno::todo
