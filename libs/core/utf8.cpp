/*
 * Checks byte strings for well-formed UTF-8 and trims Unicode white space from text. The checker
 * steps from lead byte to lead byte, takes the width from the lead, tests the second byte against
 * a range that depends on that lead and later ones as plain continuations, and stops at the first
 * fault. The trimmer compares whole encoded characters as raw bytes, without decoding or checking.
 * No state is kept between calls.
 */
#include "libs/core/utf8.h"

#include <array>

#include <fmt/format.h>

namespace avno::core {
namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The number of bytes of the sequence led by `lead`, 0 when it cannot lead one.
std::size_t sequence_width(std::uint8_t lead) {
  // C0 and C1 are left out because they could only lead overlong forms of ASCII. ASCII itself
  // yields 0 here, so the caller must handle it first.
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
      // No length is given: the bytes present all fit, so more input could still complete the
      // sequence.
      if (i + k >= n) return std::unexpected(Utf8Error{i, std::nullopt});
      const std::uint8_t b = bytes[i + k];
      const bool fits = k == 1 ? second_byte_fits(lead, b) : is_continuation(b);
      // The misfit itself is not counted, as it may start a new character: in 41 E2 82 41 the
      // fault is at i = 1 and k = 2, giving length 2.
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

namespace {

// The White_Space code points above ASCII, in UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

}  // namespace

std::size_t leading_unicode_space(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.front());
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (auto w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

namespace {

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // In well-formed text a match here is a whole character, since each entry starts with a lead
  // byte.
  for (auto w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

}  // namespace

// The result points into the caller's buffer and is empty when the text is all white space.
std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = leading_unicode_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

}  // namespace avno::core
