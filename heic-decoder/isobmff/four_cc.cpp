/*
 * Turns four-character codes into text for messages. to_text checks the bytes first, so a code
 * that is not text still prints unambiguously as hex.
 */
#include "heic-decoder/isobmff/four_cc.h"

#include <fmt/format.h>

namespace avno::isobmff {
namespace {
// Strict UTF-8 over four bytes: no overlongs, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::array<std::uint8_t, 4>& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t n = 0;
    // Bounds for the second byte, narrowed by some lead bytes; later bytes use the plain 0x80 to
    // 0xBF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) { n = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 2;
    else if (c == 0xED) { n = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 2;
    else if (c == 0xF0) { n = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) { n = 3; hi = 0x8F; }
    else return false;
    // A sequence must end within the four bytes, so a lead byte in the last place fails.
    if (n > b.size() - i - 1) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const std::uint8_t t = b[i + k];
      if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}
}  // namespace

std::string to_text(const FourCc& code) {
  // Zero and control bytes count as valid text and are returned unchanged; a9 6e 61 6d starts with
  // a continuation byte and gives "a96e616d".
  if (valid_utf8(code.bytes)) return std::string(code.bytes.begin(), code.bytes.end());
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", code.bytes[0], code.bytes[1], code.bytes[2],
                     code.bytes[3]);
}

std::string to_debug(const FourCc& code) {
  return fmt::format("FourCc([{}, {}, {}, {}])", code.bytes[0], code.bytes[1], code.bytes[2],
                     code.bytes[3]);
}

}  // namespace avno::isobmff
