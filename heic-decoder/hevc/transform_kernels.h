#pragma once
// The hot operations of the residual path, behind one table per implementation: the portable
// reference (plain C++, defines the results) and the AVX2 kernels, which give the same results
// bit for bit. The drivers (dequant, transform, reconstruct) pick a table per call.
//
// Blocks are n x n signed 16-bit values, row-major with row stride n, n in {4, 8, 16, 32}.
// Preconditions, asserted in debug builds: bit_depth 8..16; buffers hold n * n entries and need
// no alignment; add_residual's block lies inside the plane: (y + n - 1) * stride + x + n <=
// plane_len and x + n <= stride; dequantize_flat's scale is 0..32767 and shift 1..31.

#include <cstddef>
#include <cstdint>

namespace avno::hevc {

struct ResidualKernels {
  // Each c becomes sat16((offset + scale * c) >> shift), in 32 bits.
  void (*dequantize_flat)(std::int16_t* coeffs, std::size_t count, std::int32_t scale, unsigned shift,
                          std::int32_t offset);
  // Two-stage inverse transforms: columns, (sum + 64) >> 7, saturate; rows,
  // (sum + 2^(19 - bd)) >> (20 - bd), saturate.
  void (*inverse_dst_4x4)(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth);
  void (*inverse_dct_8x8)(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth);
  void (*inverse_dct_16x16)(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth);
  void (*inverse_dct_32x32)(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth);
  // plane[(y + i) * stride + x + j] = clamp(plane[...] + residual[i * n + j], 0, max_value).
  void (*add_residual)(std::uint16_t* plane, std::size_t plane_len, std::uint32_t stride, std::uint32_t x,
                       std::uint32_t y, const std::int16_t* residual, unsigned n, std::uint32_t max_value);
  const char* name;
};

const ResidualKernels& portable_kernels();
// Null when the AVX2 kernels were not built (not an x86-64 target).
const ResidualKernels* avx2_kernels();
// The AVX2 table when simd_available(), otherwise the portable one.
const ResidualKernels& active_kernels();

// The portable 4x4 DCT (it has no fast form), same stages and saturation.
void inverse_dct_4x4_portable(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth);

}  // namespace avno::hevc
