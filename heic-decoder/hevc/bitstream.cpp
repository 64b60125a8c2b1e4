/*
 * Reads bits and Exp-Golomb codes from a byte span, and cuts a length-prefixed stream into NAL
 * units. The multi-bit reads are built on read_bit, so running out of data is detected in one
 * place and the sticky error passes up through them as 0. Splitting hands each slice to the header
 * parser, which also strips emulation prevention bytes so that a BitReader can later run over the
 * plain payload.
 */
#include "heic-decoder/hevc/bitstream.h"

namespace avno::hevc {

std::uint32_t BitReader::read_bit() {
  if (error_) return 0;
  if (byte_pos_ >= data_.size()) {
    fail("unexpected end of data");
    return 0;
  }
  const std::uint32_t bit = (data_[byte_pos_] >> (7 - bit_pos_)) & 1u;
  if (++bit_pos_ == 8) {
    bit_pos_ = 0;
    ++byte_pos_;
  }
  return bit;
}

std::uint32_t BitReader::read_bits(std::uint8_t n) {
  if (error_) return 0;
  if (n > 32) {
    fail("too many bits requested");
    return 0;
  }
  std::uint32_t v = 0;
  for (std::uint8_t i = 0; i < n; ++i) {
    const std::uint32_t bit = read_bit();
    if (error_) return 0;
    v = (v << 1) | bit;
  }
  return v;
}

// Counts zeros up to the first 1, then reads as many suffix bits: 00101 has two zeros and suffix
// 01, giving 1 + 3 = 4. Stopping at 32 zeros keeps the shift below 32.
std::uint32_t BitReader::read_ue() {
  unsigned zeros = 0;
  for (;;) {
    const std::uint32_t bit = read_bit();
    if (error_) return 0;
    if (bit) break;
    if (++zeros == 32) {
      fail("exp-golomb overflow");
      return 0;
    }
  }
  if (zeros == 0) return 0;
  const std::uint32_t suffix = read_bits(static_cast<std::uint8_t>(zeros));
  if (error_) return 0;
  // Formed in 32 bits: with 31 zeros the largest value is 2^32 - 2.
  return suffix + ((std::uint32_t{1} << zeros) - 1u);
}

// Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 give 1, -1, 2, -2. The largest
// code, 2^32 - 2, still fits after halving.
std::int32_t BitReader::read_se() {
  const std::uint32_t k = read_ue();
  if (error_) return 0;
  const auto half = static_cast<std::int32_t>(k >> 1);
  return (k & 1u) ? half + 1 : -half;
}

void BitReader::skip_bits(std::uint64_t n) {
  if (error_) return;
  // Comparing n with the bits left, before any addition, keeps a huge n from wrapping the
  // position.
  const std::uint64_t left = (data_.size() - byte_pos_) * 8 - bit_pos_;
  if (n > left) {
    byte_pos_ = data_.size();
    bit_pos_ = 0;
    fail("unexpected end of data");
    return;
  }
  const std::uint64_t at = byte_pos_ * 8 + bit_pos_ + n;
  byte_pos_ = at / 8;
  bit_pos_ = static_cast<std::uint8_t>(at % 8);
}

HevcResult<void> BitReader::status() const {
  if (error_) return std::unexpected(HevcError::invalid_bitstream(error_));
  return {};
}

HevcResult<NalUnit> parse_nal_unit_header(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return std::unexpected(HevcError::invalid_nal_unit("too short"));
  if (b[0] & 0x80) return std::unexpected(HevcError::invalid_nal_unit("forbidden_zero_bit is set"));
  NalUnit unit;
  const std::uint8_t type = b[0] >> 1;
  unit.nal_unit_type = (type <= 23 || (type >= 32 && type <= 40)) ? type : kNalUnknown;
  unit.nuh_temporal_id_plus1 = b[1] & 7;
  if (unit.nuh_temporal_id_plus1 == 0)
    return std::unexpected(HevcError::invalid_nal_unit("temporal_id_plus1 is zero"));
  // The six-bit layer id spans both bytes: 0x41, 0x09 gives (1 << 5) | 1 = 33.
  unit.nuh_layer_id = static_cast<std::uint8_t>(((b[0] & 1) << 5) | (b[1] >> 3));

  const auto c = b.subspan(2);
  const std::size_t n = c.size();
  unit.payload.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    // Any 00 00 03 is emulation prevention, also at the very end; the byte after the 3 is not
    // examined.
    if (i + 2 < n && c[i] == 0 && c[i + 1] == 0 && c[i + 2] == 3) {
      unit.payload.push_back(0);
      unit.payload.push_back(0);
      unit.removed.push_back(static_cast<std::uint32_t>(i + 2));
      i += 3;
    } else {
      unit.payload.push_back(c[i]);
      ++i;
    }
  }
  return unit;
}

HevcResult<std::vector<NalUnit>> split_nal_units(std::span<const std::uint8_t> stream) {
  std::vector<NalUnit> units;
  std::size_t off = 0;
  while (stream.size() - off >= 4) {
    const std::uint32_t len = (std::uint32_t{stream[off]} << 24) | (std::uint32_t{stream[off + 1]} << 16) |
                              (std::uint32_t{stream[off + 2]} << 8) | stream[off + 3];
    off += 4;
    // The length is compared with what remains, so off never passes the end and the subtraction in
    // the loop condition cannot wrap.
    if (len > stream.size() - off)
      return std::unexpected(HevcError::invalid_bitstream("NAL length exceeds data"));
    if (len >= 2) {
      if (auto unit = parse_nal_unit_header(stream.subspan(off, len))) units.push_back(std::move(*unit));
    }
    off += len;
  }
  return units;
}

}  // namespace avno::hevc
