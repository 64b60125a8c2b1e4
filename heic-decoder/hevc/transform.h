#pragma once
// The inverse transforms of one transform block, from its scaled coefficients to its residual,
// and the residual of transform skip and of transform-quantisation bypass. Each call takes the
// fast kernel when simd_available() and the portable one otherwise; both give the same result.
// 4x4 results outside the 16-bit range saturate, as the larger sizes do.

#include <cstdint>

namespace avno::hevc {

void inverse_dst_4x4(const std::int16_t* coeffs, std::int16_t* residual, std::uint8_t bit_depth);
void inverse_dct_4x4(const std::int16_t* coeffs, std::int16_t* residual, std::uint8_t bit_depth);
void inverse_dct_8x8(const std::int16_t* coeffs, std::int16_t* residual, std::uint8_t bit_depth);
void inverse_dct_16x16(const std::int16_t* coeffs, std::int16_t* residual, std::uint8_t bit_depth);
void inverse_dct_32x32(const std::int16_t* coeffs, std::int16_t* residual, std::uint8_t bit_depth);

// By size and component: the DST for 4x4 luma, the DCT of the block's size otherwise.
void inverse_transform(const std::int16_t* coeffs, std::int16_t* residual, int log2_size, int c_idx,
                       std::uint8_t bit_depth);
// 4x4 transform skip: ((d << 7) + 2^(19 - bd)) >> (20 - bd), saturated.
void transform_skip_4x4(const std::int16_t* coeffs, std::int16_t* residual, std::uint8_t bit_depth);
// Bypass: the residual is the levels.
void transquant_bypass(const std::int16_t* coeffs, std::int16_t* residual, int log2_size);

}  // namespace avno::hevc
