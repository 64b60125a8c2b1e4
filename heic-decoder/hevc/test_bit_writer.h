#pragma once
// Test-only: writes bits, exp-Golomb codes and NAL units, so that tests can craft parameter sets
// and slice headers no encoder produces.

#include <cstdint>
#include <span>
#include <vector>

namespace avno::hevc::testing {

class BitWriter {
 public:
  BitWriter& bits(std::uint64_t value, int n);
  BitWriter& flag(bool b) { return bits(b ? 1 : 0, 1); }
  BitWriter& ue(std::uint64_t v);
  BitWriter& se(std::int64_t v);
  // rbsp_trailing_bits: a one bit, then zeros to the byte boundary.
  BitWriter& trailing();
  // Zero bits to the byte boundary.
  BitWriter& align_zero();
  std::size_t bit_count() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;  // bits used in the last byte, 0 when it is full or there is none
};

// The unit's header bytes followed by the RBSP with emulation prevention applied.
std::vector<std::uint8_t> make_nal(std::uint8_t type, std::span<const std::uint8_t> rbsp, std::uint8_t layer = 0,
                                   std::uint8_t temporal_id_plus1 = 1);
// Each unit behind a 4-byte big-endian length.
std::vector<std::uint8_t> length_prefixed(const std::vector<std::vector<std::uint8_t>>& units);

}  // namespace avno::hevc::testing
