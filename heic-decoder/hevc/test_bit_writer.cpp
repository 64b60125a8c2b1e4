/*
 * Builds bit strings, most significant bit first, and wraps payloads as NAL units. The writing
 * methods all end in bits(), which opens a new byte when the last is full, and return the writer
 * for chaining.
 */
#include "heic-decoder/hevc/test_bit_writer.h"

namespace avno::hevc::testing {

BitWriter& BitWriter::bits(std::uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (used_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  return *this;
}

BitWriter& BitWriter::ue(std::uint64_t v) {
  // 4 becomes code 5, binary 101, written behind two zeros as 00101.
  const std::uint64_t code = v + 1;
  int len = 0;
  while ((code >> len) > 1) ++len;
  bits(0, len);
  return bits(code, len + 1);
}

// Positive values take odd codes, the rest even ones: 2 gives 3 and -3 gives 6.
BitWriter& BitWriter::se(std::int64_t v) { return ue(v > 0 ? std::uint64_t(2 * v - 1) : std::uint64_t(-2 * v)); }

// On a byte boundary this adds a whole byte, 0x80.
BitWriter& BitWriter::trailing() {
  flag(true);
  return align_zero();
}

BitWriter& BitWriter::align_zero() {
  while (used_ != 0) bits(0, 1);
  return *this;
}

std::vector<std::uint8_t> make_nal(std::uint8_t type, std::span<const std::uint8_t> rbsp, std::uint8_t layer,
                                   std::uint8_t temporal_id_plus1) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>((type << 1) | (layer >> 5)),
                                   static_cast<std::uint8_t>(((layer & 31) << 3) | temporal_id_plus1)};
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    // After two zeros, a byte of 3 or less gets a 3 in front: 0 0 1 becomes 0 0 3 1.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<std::uint8_t> length_prefixed(const std::vector<std::vector<std::uint8_t>>& units) {
  std::vector<std::uint8_t> out;
  for (const auto& u : units) {
    const auto n = static_cast<std::uint32_t>(u.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace avno::hevc::testing
