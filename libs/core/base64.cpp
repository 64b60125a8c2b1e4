/*
 * Turns bytes into padded base64 text and back, using one alphabet string and a 256-entry reverse
 * table built from it at compile time. Both decoders first run checked_length, which settles every
 * refusal and the exact output size, then fill a buffer of that size through decode_checked, which
 * tests nothing itself. The two decoders differ only in the kind of buffer they return.
 */
#include "libs/core/base64.h"

#include <fmt/format.h>

#include <array>

namespace avno::core {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kNotSymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotSymbol;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

// The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
std::uint8_t value_of(char c) { return kDecode[static_cast<std::uint8_t>(c)]; }

// Checks `text` and gives the number of bytes it decodes to.
std::expected<std::size_t, Base64Error> checked_length(std::string_view text) {
  // Only the trailing run of "=" is dropped. One inside the text stays in the scan below and,
  // having no entry in the table, is refused as an invalid symbol.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (value_of(text[i]) == kNotSymbol)
      return std::unexpected(
          Base64Error{Base64Error::Code::InvalidSymbol, static_cast<std::uint8_t>(text[i]), i});
  }
  const std::size_t rest = symbols % 4;
  // A single symbol left over carries 6 bits, too few for a byte.
  if (rest == 1) return std::unexpected(Base64Error{Base64Error::Code::InvalidLength, 0, symbols});
  const std::size_t pads = text.size() - symbols;
  // 0, 2 or 3 symbols left over need 0, 2 or 1 pads; the outer modulo turns 4 into 0.
  if (pads != (4 - rest) % 4) return std::unexpected(Base64Error{Base64Error::Code::InvalidPadding});
  if (rest != 0) {
    // Two symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two bytes,
    // leaving 2. In "Zh==" the "h" is 33, whose low 4 bits are 1, so the text is refused.
    const std::uint8_t unused_mask = rest == 2 ? 0x0F : 0x03;
    const char last = text[symbols - 1];
    if ((value_of(last) & unused_mask) != 0)
      return std::unexpected(Base64Error{Base64Error::Code::InvalidLastSymbol,
                                         static_cast<std::uint8_t>(last), symbols - 1});
  }
  // "Zm9vYmE=" has 7 symbols: 3 bytes from the full group and 2 from the three left over, so 5.
  return symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

// Decodes an already checked `text` into `out`, which has exactly the decoded length.
void decode_checked(std::string_view text, std::span<std::uint8_t> out) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  for (char c : text) {
    if (c == '=') break;
    acc = (acc << 6) | value_of(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>(acc >> bits);
      // Drops the bits just written, so that acc never holds more than 12 bits.
      acc &= (1u << bits) - 1;
    }
  }
}

}  // namespace

std::string Base64Error::text() const {
  switch (code) {
    case Code::InvalidSymbol: return fmt::format("Invalid symbol {}, offset {}.", symbol, offset);
    case Code::InvalidLength: return fmt::format("Invalid input length: {}", offset);
    case Code::InvalidLastSymbol:
      return fmt::format("Invalid last symbol {}, offset {}.", symbol, offset);
    case Code::InvalidPadding: return "Invalid padding";
  }
  return "Invalid padding";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero, which gives the last symbol the zero unused bits that
    // checked_length demands.
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  auto length = checked_length(text);
  if (!length) return std::unexpected(length.error());
  std::vector<std::uint8_t> out(*length);
  decode_checked(text, out);
  return out;
}

std::expected<SecretBytes, Base64Error> base64_decode_secret(std::string_view text) {
  auto length = checked_length(text);
  if (!length) return std::unexpected(length.error());
  SecretBytes out(*length);
  decode_checked(text, out.span());
  return out;
}

}  // namespace avno::core
