/*
 * Classifies single code points by combining ICU general categories and binary properties with
 * short explicit lists and ranges. The predicates share no state, and their classes can overlap:
 * U+3099 is both a combining mark and inside the kana range.
 */
#include "assistant/voice/char_classes.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>

namespace avno::voice {
namespace {

bool in_categories(char32_t c, std::uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0; }

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Join controls are format characters, outside the mark categories, so they need their own test.
bool is_mark(char32_t c) {
  return in_categories(c, U_GC_M_MASK) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_JOIN_CONTROL);
}

bool is_opening_mark(char32_t c) { return c == 0xA1 || c == 0xBF || in_categories(c, U_GC_PS_MASK | U_GC_PI_MASK); }

bool is_closing_mark(char32_t c) {
  // These attach to the text before them, but their Unicode category is not a closing one, so the
  // category test below would miss them.
  static constexpr char32_t listed[] = {
      U'!', U'%', U',', U'.', U':', U';', U'?', 0xB0, 0x609, 0x60A, 0x60C, 0x61B, 0x61F, 0x66A, 0x964,
      0x965, 0x2026, 0x2030, 0x2031, 0x3001, 0x3002, 0xFF01, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F};
  return std::ranges::find(listed, c) != std::end(listed) || in_categories(c, U_GC_PE_MASK | U_GC_PF_MASK);
}

bool is_pictographic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool is_currency(char32_t c) { return in_categories(c, U_GC_SC_MASK); }

bool is_joining_symbol(char32_t c) {
  switch (c) {
    case U'#': case U'+': case U'-': case U'/': case U'@': case U'\\': case U'_': case 0x2212: return true;
    default: return false;
  }
}

bool is_no_space_script(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3134F);
}

// U+00B2 is the first numeric character after the ASCII digits, so the bound skips a lookup
// without changing a result.
bool is_numeric(char32_t c) { return (c >= U'0' && c <= U'9') || (c > 0xB1 && in_categories(c, U_GC_N_MASK)); }

}  // namespace avno::voice
