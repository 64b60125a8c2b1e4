#pragma once
// Dequantisation of one transform block's levels, flat or with scaling-list factors, in place.
// Results are clipped to the signed 16-bit range.

#include <cstddef>
#include <cstdint>

#include "heic-decoder/hevc/parameter_sets.h"

namespace avno::hevc {

struct ScalingParams {
  std::int32_t qp = 0;          // qP, 0 <= qP <= 51 + 6 * (bit_depth - 8)
  std::uint8_t bit_depth = 8;   // 8..16
  std::uint8_t log2_size = 2;   // 2..5
};

// Factor 16 everywhere; the fast kernel while the scale fits 15 bits, 64-bit arithmetic beyond.
void dequantize_flat(std::int16_t* coeffs, std::size_t count, const ScalingParams& p);
// Factor m per entry (an index at or past factor_len counts as 16); 64-bit arithmetic.
void dequantize_with_factors(std::int16_t* coeffs, std::size_t count, const ScalingParams& p,
                             const std::uint8_t* factors, std::size_t factor_len);

// The lists in force: the PPS's when it codes lists, else the SPS's (null when disabled).
const ScalingList* active_scaling_list(const Sps& sps, const Pps& pps);
// The n x n factor array (row-major) of component c_idx from the lists, n = 1 << log2_size.
void build_scaling_factors(const ScalingList& lists, int c_idx, int log2_size, std::uint8_t* out);

}  // namespace avno::hevc
