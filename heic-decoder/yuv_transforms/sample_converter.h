#pragma once
// The YCbCr to RGB arithmetic every conversion shares: the coefficients of a matrix code, the
// per-sample converter built once per frame, and the rescaling of samples to 8 and 16 bits.
// Pure functions over constants; results are defined in single precision, evaluated in the
// written order (this file's translation unit is built without floating-point contraction).

#include <cstdint>

namespace avno::heic {

struct YcbcrCoefficients {
  std::uint32_t kind = 1;  // 0: identity (planes are G, B, R); 1: YCbCr matrix
  std::int32_t cr_to_r = 359, cb_to_g = -88, cr_to_g = -183, cb_to_b = 454;  // units of 1/256
  float cr_to_r_f = 1.402f, cb_to_g_f = -0.344136f, cr_to_g_f = -0.714136f, cb_to_b_f = 1.772f;
};

// Kind 0 for code 0; the code's (Kr, Kb) coefficients; otherwise the BT.601 defaults. Callers
// refuse the codes 8, 11, 14 and 16 first (is_unsupported_matrix).
YcbcrCoefficients derive_ycbcr_coefficients(std::uint16_t matrix_coefficients, std::uint16_t colour_primaries);
inline bool is_unsupported_matrix(std::uint16_t m) { return m == 8 || m == 11 || m == 14 || m == 16; }

enum class ConversionMode : std::uint32_t { Passthrough = 0, IdentityLimited = 1, FixedPoint = 2, FloatFull = 3, FloatLimited = 4 };

struct SampleConverter {
  ConversionMode mode = ConversionMode::Passthrough;
  float luma_offset = 0;
  std::int32_t chroma_mid = 0;
  float chroma_mid_f = 0;
  YcbcrCoefficients coefficients;
  std::uint8_t bit_depth = 8;
};

// The integer mode is used for 8-bit full-range matrices when `allow_integer` (4:2:0 frames).
SampleConverter build_sample_converter(std::uint8_t bit_depth, bool limited_range, const YcbcrCoefficients& c,
                                       bool allow_integer);

struct Rgb16 {
  std::uint16_t r, g, b;
};
// R, G and B within 0 .. 2^bit_depth - 1.
Rgb16 convert_sample(const SampleConverter& s, std::uint16_t y, std::uint16_t cb, std::uint16_t cr);

// A sample of `bit_depth` bits as 8 bits: (v * 255 + max / 2) / max, unchanged at depth 8.
std::uint8_t scale_sample_to_8bit(std::uint16_t v, std::uint8_t bit_depth);
// A sample of `bit_depth` bits as 16 bits by bit replication, unchanged at depth 16.
std::uint16_t widen_sample_to_16bit(std::uint16_t v, std::uint8_t bit_depth);

}  // namespace avno::heic
