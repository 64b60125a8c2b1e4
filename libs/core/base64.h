// Base64 with the standard alphabet of RFC 4648 ("A-Z", "a-z", "0-9", "+", "/").
//
// Encoding always pads with "=". Decoding is strict: padding must be present and of the right
// length, the unused low bits of the last symbol must be zero, and nothing outside the alphabet
// (white space, line breaks, "-", "_") is accepted. Pure functions; callable from any thread.
//
// Which refusal a malformed text gets, checked in this order:
//   1. a byte outside the alphabet, or a "=" followed by a non-"=" byte -> InvalidSymbol
//      (the byte's value and its offset in characters);
//   2. a count of symbols (before the trailing "=" run) that leaves one symbol over -> InvalidLength
//      (that count);
//   3. a trailing "=" run of the wrong length, including none where one is due -> InvalidPadding;
//   4. non-zero unused bits in the last symbol -> InvalidLastSymbol (byte value, offset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/core/secret_bytes.h"

namespace avno::core {

struct Base64Error {
  enum class Code { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Code code;
  std::uint8_t symbol = 0;  // InvalidSymbol, InvalidLastSymbol
  std::size_t offset = 0;   // InvalidSymbol, InvalidLastSymbol; the symbol count for InvalidLength

  // "Invalid symbol {}, offset {}.", "Invalid input length: {}", "Invalid last symbol {}, offset {}."
  // or "Invalid padding".
  std::string text() const;
  bool operator==(const Base64Error&) const = default;
};

// The padded base64 text of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of `text`, or the first refusal (see above).
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

// As `base64_decode`, into a buffer that is wiped when it ends: for keys.
std::expected<SecretBytes, Base64Error> base64_decode_secret(std::string_view text);

}  // namespace avno::core
