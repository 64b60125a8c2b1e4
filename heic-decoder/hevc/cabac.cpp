/*
 * Keeps the 9-bit arithmetic offset in value_ scaled up by 7 bits, so bins compare it with range_
 * << 7 and whole bytes can be loaded ahead. Renormalisation and bypass bins shift value_ left, and
 * bits_ counts up from -8 until the next byte is due. Contexts and registers are set up
 * separately: restart_at leaves the contexts as they are.
 */
#include "heic-decoder/hevc/cabac.h"

#include <algorithm>

namespace avno::hevc {

HevcResult<CabacDecoder> CabacDecoder::start(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return std::unexpected(HevcError::cabac("data too short"));
  CabacDecoder d(data);
  d.value_ = (std::uint32_t{data[0]} << 8) | data[1];
  d.position_ = 2;
  d.bits_ = -8;
  d.range_ = 510;
  return d;
}

void CabacDecoder::init_contexts(std::int32_t slice_qp_y) {
  const int qp = std::clamp(slice_qp_y, 0, 51);
  for (int i = 0; i < 160; ++i) {
    const int init = kContextInitValues[i];
    const int m = (init >> 4) * 5 - 45;
    const int n = ((init & 15) << 3) - 16;
    // Init value 63 at QP 26: m = -30 and n = 104, so pre = -49 + 104 = 55 and the state byte is
    // (63 - 55) << 1 = 16.
    const int pre = std::clamp(((m * qp) >> 4) + n, 1, 126);
    contexts_[i] = static_cast<std::uint8_t>(pre <= 63 ? (63 - pre) << 1 : ((pre - 64) << 1) | 1);
  }
  std::fill(contexts_.begin() + 160, contexts_.end(), std::uint8_t{1});
}

void CabacDecoder::renormalize() {
  const int shift = __builtin_clz(range_) - 23;
  range_ <<= shift;
  value_ <<= shift;
  bits_ += shift;
  // Shifting by 3 from bits_ = -1 gives 2: the new byte goes in 2 places up, and bits_ becomes -6.
  if (bits_ >= 0) {
    value_ |= fetch() << bits_;
    bits_ -= 8;
  }
}

std::uint32_t CabacDecoder::decode_bypass_bits(int n) {
  std::uint32_t result = 0;
  for (int i = 0; i < n; ++i) {
    value_ <<= 1;
    if (++bits_ >= 0) {
      bits_ = -8;
      value_ |= fetch();
    }
    const std::uint32_t scaled = range_ << 7;
    std::uint32_t bin = 0;
    if (value_ >= scaled) {
      bin = 1;
      value_ -= scaled;
    }
    result = (result << 1) | bin;
  }
  return result;
}

int CabacDecoder::decode_terminate() {
  range_ -= 2;
  if (value_ >= (range_ << 7)) return 1;
  if (range_ < 256) renormalize();
  return 0;
}

void CabacDecoder::restart_at(std::uint64_t position) {
  position_ = std::min<std::uint64_t>(position, data_.size());
  range_ = 510;
  value_ = 0;
  bits_ = -9;
  if (position_ < data_.size()) {
    value_ = std::uint32_t{data_[position_++]} << 8;
    if (position_ < data_.size()) {
      value_ |= data_[position_++];
      bits_ = -8;
    }
  }
}

}  // namespace avno::hevc
