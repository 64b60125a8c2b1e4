#include "libs/core/utf8.h"

#include <fmt/format.h>

namespace avno::core {
namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The number of bytes of the sequence led by `lead`, 0 when it cannot lead one.
std::size_t sequence_width(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range allowed for the byte after `lead`, which excludes overlong forms, surrogates and
// code points above U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
  }
}

}  // namespace

std::string Utf8Error::text() const {
  if (error_length)
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length,
                       valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::expected<void, Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t width = sequence_width(lead);
    if (width == 0) return std::unexpected(Utf8Error{i, 1});
    // Walk the continuation bytes; the first misfit ends the maximal ill-formed part.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return std::unexpected(Utf8Error{i, std::nullopt});
      const std::uint8_t b = bytes[i + k];
      const bool fits = k == 1 ? second_byte_fits(lead, b) : is_continuation(b);
      if (!fits) return std::unexpected(Utf8Error{i, k});
    }
    i += width;
  }
  return {};
}

std::expected<std::string, Utf8Error> utf8_text(std::span<const std::uint8_t> bytes) {
  if (auto ok = check_utf8(bytes); !ok) return std::unexpected(ok.error());
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace avno::core
