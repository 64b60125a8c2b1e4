#include "assistant/todo/todo_rules.h"

#include <clocale>
#include <cwctype>
#include <limits>
#include <locale.h>

namespace avno::todo {
namespace {

// One decoded character: its code point (none for an invalid byte) and its byte length.
struct Decoded {
  char32_t code;
  bool valid;
  std::size_t length;
};

Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, true, 1};
  std::size_t length = b0 >= 0xF5 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (length == 0 || i + length > s.size()) return {0, false, 1};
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

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Unicode's White_Space characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Simple upper-case mapping from the C library's UTF-8 locale (ASCII only without it).
char32_t to_upper(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  if (utf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

std::expected<std::string, TodoError> validate_todo_title(std::string_view title) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < title.size();) {
    const Decoded d = decode_at(title, i);
    if (d.valid && is_space(d.code)) {
      pending_space = !out.empty();
      i += d.length;
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
    }
    if (!d.valid) out += title[i];
    else append_utf8(out, chars == 0 ? to_upper(d.code) : d.code);
    ++chars;
    i += d.length;
  }
  if (out.empty()) return std::unexpected(TodoError{TodoError::Code::TitleMissing});
  if (chars > kMaxTitleChars) return std::unexpected(TodoError{TodoError::Code::TitleTooLong, kMaxTitleChars});
  return out;
}

bool todo_list_order(const records::Todo& a, const records::Todo& b) {
  const bool a_done = a.completed_at_ms.has_value();
  const bool b_done = b.completed_at_ms.has_value();
  if (a_done != b_done) return !a_done;
  if (!a_done) {
    const auto a_due = a.due_at_ms.value_or(std::numeric_limits<std::int64_t>::max());
    const auto b_due = b.due_at_ms.value_or(std::numeric_limits<std::int64_t>::max());
    if (a_due != b_due) return a_due < b_due;
  } else if (*a.completed_at_ms != *b.completed_at_ms) {
    return *a.completed_at_ms > *b.completed_at_ms;
  }
  return a.created_at_ms < b.created_at_ms;
}

}  // namespace avno::todo
