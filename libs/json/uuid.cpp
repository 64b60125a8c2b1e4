/*
 * Turns UUID text into 16 bytes and back. parse strips braces or the urn prefix, picks a layout by
 * the length that is left and lets decode read the digits. Only when that fails does reason walk
 * the same text again to word the refusal, so a successful parse builds no message.
 */
#include "libs/json/uuid.h"

#include <fmt/format.h>

namespace avno::json {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `s` is folded to lower case, so `prefix` must be given in lower case.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Reads 32 hex digits, skipping hyphens at the 8-4-4-4-12 boundaries when `hyphenated`.
bool decode(std::string_view s, bool hyphenated, Uuid& out) {
  std::size_t byte = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Every group has an even number of digits, so a pair read from i never straddles a boundary.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = hex_digit(s[i]);
    // A lone last digit gives lo = -1 and is refused instead of being paired with a byte past the
    // end.
    const int lo = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
    if (hi < 0 || lo < 0 || byte >= 16) return false;
    out.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return byte == 16;
}

// Why `s` (with its braces or prefix of `offset` bytes removed) is no UUID.
std::string reason(std::string_view s, std::size_t offset) {
  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Show the whole (possibly invalid) character's first byte run as text.
      std::size_t len = 1;
      while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
      return fmt::format("invalid character: found `{}` at {}", s.substr(i, len), i + offset);
    }
    if (c == '-') {
      // Further hyphens are counted but not stored, since bounds has room for four; five hyphens
      // are reported as 6 groups.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_digit(static_cast<char>(c)) < 0) {
      return fmt::format("invalid character: found `{}` at {}", static_cast<char>(c), i + offset);
    }
  }
  if (hyphens == 0) return fmt::format("invalid length: found {}", s.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  constexpr std::size_t kLens[5] = {8, 4, 4, 4, 12};
  std::size_t start = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    const std::size_t end = g < 4 ? bounds[g] : s.size();
    if (end - start != kLens[g]) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kLens[g],
                         end - start);
    }
    start = end + 1;
  }
  return fmt::format("invalid length: found {}", s.size());
}
}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  // The size test also keeps front() and back() off an empty view.
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
  } else if (iequals_prefix(body, "urn:uuid:")) {
    body = body.substr(9);
    offset = 9;
  }
  Uuid out;
  // The bare form counts only when nothing was stripped, so 32 digits in braces fall through to
  // reason, which finds no hyphen and reports the length 32.
  if (body.size() == 32 && offset == 0 && decode(body, false, out)) return out;
  if (body.size() == 36 && decode(body, true, out)) return out;
  return std::unexpected(reason(body, offset));
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A byte is two digits, so hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and
    // 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace avno::json
