/*
 * Turns single YCbCr samples into RGB and rescales samples between bit depths. Coefficients are
 * derived from the matrix code, then combined with depth and range into a converter whose mode
 * selects one formula, and that converter is applied to each sample. No state is kept between
 * calls, so one converter can serve a whole frame. Every colour result is clamped to the range of
 * the bit depth.
 */
#include "heic-decoder/yuv_transforms/sample_converter.h"

#include <algorithm>
#include <cmath>

#include "heic-decoder/yuv_transforms/matrix_coefficients.h"

namespace avno::heic {
namespace {

// Rounds to the nearest 1/256: 1.402 * 256 = 358.9 becomes 359. NaN is tested first because it
// fails both range comparisons and would reach the cast, which is undefined for it.
std::int32_t fixed_point(float f) {
  const double v = std::round(static_cast<double>(f) * 256.0);
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

// Truncation toward zero with saturation; a plain cast is undefined out of range.
std::int32_t sat(float f) {
  if (std::isnan(f)) return 0;
  // 2147483520 is the largest float below 2^31, so the cast below only sees values that fit.
  if (f >= 2147483520.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(f);
}

// Takes 64 bits so that the integer sums of convert_sample reach the clamp without overflowing.
std::uint16_t clamp_to(std::int64_t v, std::int64_t max) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, max)); }

constexpr float kLumaScale = 1.1689f;
constexpr float kChromaScale = 1.1429f;

}  // namespace

YcbcrCoefficients derive_ycbcr_coefficients(std::uint16_t matrix_coefficients, std::uint16_t colour_primaries) {
  YcbcrCoefficients out;
  if (matrix_coefficients == 0) {
    out.kind = 0;
    return out;
  }
  const auto kr_kb = kr_kb_for_matrix_coefficients(matrix_coefficients, colour_primaries);
  if (!kr_kb) return out;
  const auto [kr, kb] = *kr_kb;
  // Negative for ordinary weights, which makes both green coefficients negative: Kr 0.299 and Kb
  // 0.114 give s = -0.587 and cr_to_g_f = 0.598 * 0.701 / -0.587, about -0.714.
  const float s = (kb + kr) + -1.0f;
  // Keeps the default coefficients for weights of 0 and 0, and avoids the division by zero below
  // when Kr + Kb is 1.
  if ((kr == 0 && kb == 0) || s == 0) return out;
  out.cr_to_r_f = (1 - kr) + (1 - kr);
  out.cb_to_b_f = (1 - kb) + (1 - kb);
  out.cr_to_g_f = ((kr + kr) * (1 - kr)) / s;
  out.cb_to_g_f = ((kb + kb) * (1 - kb)) / s;
  out.cr_to_r = fixed_point(out.cr_to_r_f);
  out.cb_to_g = fixed_point(out.cb_to_g_f);
  out.cr_to_g = fixed_point(out.cr_to_g_f);
  out.cb_to_b = fixed_point(out.cb_to_b_f);
  return out;
}

SampleConverter build_sample_converter(std::uint8_t d, bool limited_range, const YcbcrCoefficients& c,
                                       bool allow_integer) {
  SampleConverter s;
  s.coefficients = c;
  s.bit_depth = d;
  if (c.kind == 1) {
    // The integer formula hard-codes a chroma centre of 128 and a shift of 8, so it is chosen for
    // depth 8 only.
    s.mode = limited_range ? ConversionMode::FloatLimited
                           : (d == 8 && allow_integer ? ConversionMode::FixedPoint : ConversionMode::FloatFull);
  } else {
    s.mode = limited_range ? ConversionMode::IdentityLimited : ConversionMode::Passthrough;
  }
  // Scales the 8-bit black level 16 to the depth: 64 at 10 bits, 1 at 4 bits. The branches keep
  // the shift count from going negative.
  const std::uint32_t black = d >= 8 ? 16u << (d - 8) : (d == 0 ? 0u : 16u >> (8 - d));
  s.luma_offset = static_cast<float>(black);
  s.chroma_mid = s.mode == ConversionMode::FixedPoint ? 128 : (d == 0 ? 1 : 1 << (d - 1));
  s.chroma_mid_f = static_cast<float>(s.chroma_mid);
  return s;
}

Rgb16 convert_sample(const SampleConverter& s, std::uint16_t y, std::uint16_t cb, std::uint16_t cr) {
  const std::int64_t max = (std::int64_t{1} << s.bit_depth) - 1;
  const YcbcrCoefficients& c = s.coefficients;
  switch (s.mode) {
    // With identity coefficients the planes hold G, B and R, so red comes from cr, green from y
    // and blue from cb.
    case ConversionMode::Passthrough: return {clamp_to(cr, max), clamp_to(y, max), clamp_to(cb, max)};
    case ConversionMode::IdentityLimited: {
      const float off = s.luma_offset;
      // Adding 0.5 before the truncation rounds to nearest. At 8 bits y = 235 gives 219 * 1.1689 +
      // 0.5 = 256.49, hence 256, which the clamp brings back to 255.
      return {clamp_to(sat((cr - off) * kChromaScale + 0.5f), max), clamp_to(sat((y - off) * kLumaScale + 0.5f), max),
              clamp_to(sat((cb - off) * kChromaScale + 0.5f), max)};
    }
    case ConversionMode::FixedPoint: {
      const std::int64_t dcb = std::int64_t{cb} - 128, dcr = std::int64_t{cr} - 128;
      // Adding 128 rounds before the division by 256. For y = 100 and cr = 228, 359 * 100 + 128 =
      // 36028 shifts down to 140, so red is 240.
      return {clamp_to(y + ((c.cr_to_r * dcr + 128) >> 8), max),
              clamp_to(y + ((c.cr_to_g * dcr + c.cb_to_g * dcb + 128) >> 8), max),
              clamp_to(y + ((c.cb_to_b * dcb + 128) >> 8), max)};
    }
    case ConversionMode::FloatFull: {
      const float dcb = static_cast<float>(std::int32_t{cb} - s.chroma_mid);
      const float dcr = static_cast<float>(std::int32_t{cr} - s.chroma_mid);
      const float fy = static_cast<float>(y);
      return {clamp_to(sat(c.cr_to_r_f * dcr + fy + 0.5f), max),
              clamp_to(sat(c.cr_to_g_f * dcr + (c.cb_to_g_f * dcb + fy) + 0.5f), max),
              clamp_to(sat(c.cb_to_b_f * dcb + fy + 0.5f), max)};
    }
    case ConversionMode::FloatLimited: {
      const float fy = (static_cast<float>(y) - s.luma_offset) * kLumaScale;
      const float dcb = (static_cast<float>(cb) - s.chroma_mid_f) * kChromaScale;
      const float dcr = (static_cast<float>(cr) - s.chroma_mid_f) * kChromaScale;
      return {clamp_to(sat(c.cr_to_r_f * dcr + fy + 0.5f), max),
              clamp_to(sat(c.cr_to_g_f * dcr + (c.cb_to_g_f * dcb + fy) + 0.5f), max),
              clamp_to(sat(c.cb_to_b_f * dcb + fy + 0.5f), max)};
    }
  }
  return {0, 0, 0};
}

std::uint8_t scale_sample_to_8bit(std::uint16_t v, std::uint8_t d) {
  if (d == 8) return static_cast<std::uint8_t>(std::min<std::uint16_t>(v, 255));
  if (d == 0) return 0;
  // For 10 bits max is 1023, and v = 512 gives (130560 + 511) / 1023 = 128. Depth 0 has returned
  // already, since max would be 0 and divide by zero.
  const std::uint32_t max = (1u << d) - 1;
  const std::uint32_t x = std::min<std::uint32_t>(v, max);
  return static_cast<std::uint8_t>((x * 255u + max / 2) / max);
}

// The bits are repeated from the top until all 16 are filled, so that below 8 bits full scale
// still widens to 65535 (a single repetition would leave a 1-bit 1 at 32769).
std::uint16_t widen_sample_to_16bit(std::uint16_t v, std::uint8_t d) {
  // Depth 0 must leave here, because the loop below steps by d and would never end.
  if (d >= 16 || d == 0) return v;
  const std::uint32_t x = std::min<std::uint32_t>(v, (1u << d) - 1);
  std::uint32_t out = 0;
  // A negative shift places the last, partial copy. At 10 bits the shifts are 6 and -4, so 1023
  // becomes 65472 | 63 = 65535.
  for (int shift = 16 - d; shift > -d; shift -= d) out |= shift >= 0 ? x << shift : x >> -shift;
  return static_cast<std::uint16_t>(out & 0xFFFF);
}

}  // namespace avno::heic
