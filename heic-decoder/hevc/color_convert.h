#pragma once
// YCbCr to RGB kernels over a region of decoded planes (16-bit samples, row stride = plane
// width): the integer 8-bit 4:2:0 route, the single-precision 8-bit route for any chroma layout,
// and the single-precision RGBA16 route for 1 to 16 bits. Pure functions, callable from any
// thread. Their preconditions are checked before any pixel is written; a violation is a
// programming fault and stops the process with the check's text.

#include <cstddef>
#include <cstdint>
#include <span>

namespace avno::hevc {

struct YcbcrCoefficients {
  std::uint8_t kind = 1;  // 0 identity (matrix 0), 1 YCbCr matrix
  // Fixed point with 8 fractional bits, then the same as floats: cr_to_r, cb_to_g, cr_to_g, cb_to_b.
  std::int32_t fixed[4] = {359, -88, -183, 454};
  float coeffs[4] = {1.402f, -0.344136f, -0.714136f, 1.772f};
};

// The BT.601 set, used whenever a matrix gives no usable weights.
YcbcrCoefficients bt601_coefficients();
// The set for luma weights kr, kb (single precision; fixed point rounded half away from zero).
YcbcrCoefficients coefficients_from_weights(float kr, float kb);

struct FloatMatrix {
  float luma_offset, luma_scale, chroma_offset, chroma_scale;
  float cr_to_r, cb_to_g, cr_to_g, cb_to_b;
};
// Full range: Y as is, chroma about 2^(d-1). Limited: Y from 16 * 2^(d-8), scales 1.1689 and 1.1429.
FloatMatrix full_range_matrix(const YcbcrCoefficients& c, int bit_depth);
FloatMatrix limited_range_matrix(const YcbcrCoefficients& c, int bit_depth);

struct Planes {
  std::span<const std::uint16_t> y, cb, cr;
  std::size_t luma_stride = 0, chroma_stride = 0;
};

struct Region {
  std::size_t x = 0, y = 0, width = 0, height = 0;
};

// 8-bit 4:2:0, fixed-point coefficients, channels 3 or 4 (alpha 255).
void ycbcr420_region_to_interleaved(const Planes& p, const Region& r, const std::int32_t fixed[4], int channels,
                                    std::span<std::uint8_t> out);
// 8-bit samples, chroma subsampled by (sub_x, sub_y) in {1, 2}; nearest chroma sample.
void ycbcr_region_to_rgb8_float(const Planes& p, int sub_x, int sub_y, const Region& r, const FloatMatrix& m,
                                int channels, std::span<std::uint8_t> out);
// Samples of bit_depth bits to RGBA16 (values widened by bit replication, alpha 65535).
void ycbcr_to_rgb_float(const Planes& p, int sub_x, int sub_y, const Region& r, int bit_depth, const FloatMatrix& m,
                        std::span<std::uint16_t> out);
// The shared preconditions of the two float kernels (stops on a violation).
void check_float_matrix_region(const Planes& p, int sub_x, int sub_y, const Region& r, int channels,
                               std::size_t out_len);

}  // namespace avno::hevc
