#pragma once
// UTF-8 checking shared by the reader (refuses invalid text) and the writer (repairs it).

#include <cstddef>

namespace avno::json::utf8 {

struct Sequence {
  std::size_t length;  // bytes of the character, or of the maximal invalid subpart (at least 1)
  bool valid;
};

// The character starting at p[0] (a byte >= 0x80), given n >= 1 bytes remain. An invalid
// sequence reports its maximal subpart, so that a repair emits one U+FFFD per subpart.
inline Sequence next(const unsigned char* p, std::size_t n) {
  const unsigned char b0 = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= n) return {i, false};
    const unsigned char b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {i, false};
  }
  return {need, true};
}

}  // namespace avno::json::utf8
