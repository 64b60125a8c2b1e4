/*
 * Converts a region of planar YCbCr to interleaved RGB, or to RGBA with full alpha. Coefficients
 * are the defaults or derived from luma weights; the integer 4:2:0 path uses their fixed-point
 * form, while the float paths take a matrix built for full or limited range. Each conversion
 * checks the region, plane sizes and output length before it touches a sample, and a failed check
 * aborts the process instead of returning an error. Chroma is not interpolated: pixels that share
 * a chroma sample use it unchanged.
 */
#include "heic-decoder/hevc/color_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace avno::hevc {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "colour conversion precondition failed: %s\n", what);
  std::abort();
}
void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// a * b and a + b as 64-bit counts, stopping on overflow.
std::size_t mul(std::size_t a, std::size_t b, const char* what) {
  std::size_t r;
  if (__builtin_mul_overflow(a, b, &r)) fail(what);
  return r;
}
std::size_t add(std::size_t a, std::size_t b, const char* what) {
  std::size_t r;
  if (__builtin_add_overflow(a, b, &r)) fail(what);
  return r;
}

// Rounds to 8 fractional bits, so 1.402 becomes 359. NaN and values beyond the 32-bit range are
// dealt with first, because converting them to an integer is undefined.
std::int32_t to_fixed(float v) {
  const double d = static_cast<double>(v) * 256.0;
  if (std::isnan(d)) return 0;
  const double r = std::round(d);  // halves away from zero
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Truncation toward zero into 32 bits, large values saturating and NaN giving 0.
std::int32_t truncate(float v) {
  if (std::isnan(v)) return 0;
  // 2147483520 is the largest float below 2^31, so anything greater cannot fit in 32 bits.
  if (v > 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

struct Rgb {
  float r, g, b;
};

Rgb convert(const FloatMatrix& m, float y, float cb, float cr) {
  const float yy = (y - m.luma_offset) * m.luma_scale;
  const float u = (cb - m.chroma_offset) * m.chroma_scale;
  const float v = (cr - m.chroma_offset) * m.chroma_scale;
  // The added 0.5 turns the callers' truncation into rounding for non-negative results. The
  // brackets fix the order of the float additions, on which the last bits can depend.
  return {(yy + m.cr_to_r * v) + 0.5f, ((yy + m.cb_to_g * u) + m.cr_to_g * v) + 0.5f, (yy + m.cb_to_b * u) + 0.5f};
}

std::size_t ceil_div(std::size_t a, int b) { return (a + static_cast<std::size_t>(b) - 1) / static_cast<std::size_t>(b); }

}  // namespace

YcbcrCoefficients bt601_coefficients() { return {}; }

YcbcrCoefficients coefficients_from_weights(float kr, float kb) {
  // d is minus the green weight. Weights 0.299 and 0.114 give d = -0.587 and coefficients of about
  // 1.402, -0.344, -0.714 and 1.772. A zero d would mean dividing by zero, so it falls back to the
  // defaults, as do two zero weights.
  const float d = kr + kb - 1.0f;
  if ((kr == 0.0f && kb == 0.0f) || d == 0.0f) return bt601_coefficients();
  YcbcrCoefficients c;
  c.coeffs[0] = 2.0f * (1.0f - kr);
  c.coeffs[1] = 2.0f * kb * (1.0f - kb) / d;
  c.coeffs[2] = 2.0f * kr * (1.0f - kr) / d;
  c.coeffs[3] = 2.0f * (1.0f - kb);
  for (int i = 0; i < 4; ++i) c.fixed[i] = to_fixed(c.coeffs[i]);
  return c;
}

FloatMatrix full_range_matrix(const YcbcrCoefficients& c, int bit_depth) {
  return {0.0f, 1.0f, static_cast<float>(1 << (bit_depth - 1)), 1.0f, c.coeffs[0], c.coeffs[1], c.coeffs[2], c.coeffs[3]};
}

FloatMatrix limited_range_matrix(const YcbcrCoefficients& c, int bit_depth) {
  // At 10 bits the luma offset is 16 * 4 = 64 and the chroma centre is 512.
  return {16.0f * std::ldexp(1.0f, bit_depth - 8), 1.1689f, static_cast<float>(1 << (bit_depth - 1)), 1.1429f,
          c.coeffs[0], c.coeffs[1], c.coeffs[2], c.coeffs[3]};
}

void ycbcr420_region_to_interleaved(const Planes& p, const Region& r, const std::int32_t fixed[4], int channels,
                                    std::span<std::uint8_t> out) {
  require(channels == 3 || channels == 4, "channels must be RGB or RGBA");
  const std::size_t pixels = mul(r.width, r.height, "4:2:0 region pixel count overflow");
  const std::size_t samples = mul(pixels, static_cast<std::size_t>(channels), "4:2:0 output length overflow");
  const std::size_t x_end = add(r.x, r.width, "4:2:0 region x extent overflow");
  const std::size_t y_end = add(r.y, r.height, "4:2:0 region y extent overflow");
  const std::size_t luma_extent = mul(p.luma_stride, y_end, "4:2:0 luma extent overflow");
  // The row count is halved and rounded up without a sum that could overflow: y_end = 5 needs 5 -
  // 2 = 3 chroma rows.
  const std::size_t chroma_extent = mul(p.chroma_stride, y_end - y_end / 2, "4:2:0 chroma extent overflow");
  require(out.size() == samples, "interleaved output length");
  require(x_end <= p.luma_stride, "4:2:0 region exceeds luma row");
  require(p.y.size() >= luma_extent, "luma plane length");
  require(p.chroma_stride >= x_end - x_end / 2, "4:2:0 region exceeds chroma row");
  require(p.cb.size() >= chroma_extent, "Cb plane length");
  require(p.cr.size() >= chroma_extent, "Cr plane length");
  std::uint8_t* o = out.data();
  for (std::size_t j = 0; j < r.height; ++j) {
    const std::uint16_t* yrow = p.y.data() + (r.y + j) * p.luma_stride;
    const std::size_t crow = ((r.y + j) >> 1) * p.chroma_stride;
    for (std::size_t i = 0; i < r.width; ++i) {
      // Picture coordinates, not region ones, select the chroma sample, so a region with an odd
      // origin stays aligned: starting at x = 3, the first pixel uses column 1 and the second
      // column 2.
      const std::size_t c = crow + ((r.x + i) >> 1);
      const std::int64_t y = yrow[r.x + i], u = std::int64_t{p.cb[c]} - 128, v = std::int64_t{p.cr[c]} - 128;
      // Adding 128 before the shift rounds to nearest: a factor of 359 and v = 100 give (35900 +
      // 128) >> 8 = 140. The 64-bit operands keep the products from overflowing.
      const std::int64_t red = y + ((fixed[0] * v + 128) >> 8);
      const std::int64_t green = y + ((fixed[1] * u + fixed[2] * v + 128) >> 8);
      const std::int64_t blue = y + ((fixed[3] * u + 128) >> 8);
      *o++ = static_cast<std::uint8_t>(std::clamp<std::int64_t>(red, 0, 255));
      *o++ = static_cast<std::uint8_t>(std::clamp<std::int64_t>(green, 0, 255));
      *o++ = static_cast<std::uint8_t>(std::clamp<std::int64_t>(blue, 0, 255));
      if (channels == 4) *o++ = 255;
    }
  }
}

// Establishes what the float row loops rely on, since they index without bounds checks. Extents
// are computed with overflow checks first, because a wrapped product could pass the size
// comparisons. The output length must match exactly, and the planes must hold full strides down to
// the region's last row.
void check_float_matrix_region(const Planes& p, int sub_x, int sub_y, const Region& r, int channels,
                               std::size_t out_len) {
  require(sub_x == 1 || sub_x == 2, "horizontal subsampling");
  require(sub_y == 1 || sub_y == 2, "vertical subsampling");
  require(channels == 3 || channels == 4, "channels must be RGB or RGBA");
  const std::size_t x_end = add(r.x, r.width, "float-matrix region x extent overflow");
  const std::size_t y_end = add(r.y, r.height, "float-matrix region y extent overflow");
  const std::size_t samples = mul(mul(r.width, r.height, "float-matrix output length overflow"),
                                  static_cast<std::size_t>(channels), "float-matrix output length overflow");
  const std::size_t luma_extent = mul(p.luma_stride, y_end, "float-matrix luma extent overflow");
  const std::size_t chroma_extent = mul(p.chroma_stride, ceil_div(y_end, sub_y), "float-matrix chroma extent overflow");
  require(out_len == samples, "float-matrix output length");
  require(x_end <= p.luma_stride, "float-matrix region exceeds luma row");
  require(p.y.size() >= luma_extent, "float-matrix luma plane length");
  require(p.chroma_stride >= ceil_div(x_end, sub_x), "float-matrix region exceeds chroma row");
  require(p.cb.size() >= chroma_extent, "float-matrix Cb plane length");
  require(p.cr.size() >= chroma_extent, "float-matrix Cr plane length");
}

void ycbcr_region_to_rgb8_float(const Planes& p, int sub_x, int sub_y, const Region& r, const FloatMatrix& m,
                                int channels, std::span<std::uint8_t> out) {
  check_float_matrix_region(p, sub_x, sub_y, r, channels, out.size());
  std::uint8_t* o = out.data();
  // Clamping follows the conversion to integer, so NaN ends up as 0 and huge values as 255.
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp<std::int32_t>(truncate(v), 0, 255)); };
  for (std::size_t j = 0; j < r.height; ++j) {
    const std::uint16_t* yrow = p.y.data() + (r.y + j) * p.luma_stride;
    const std::size_t crow = (r.y + j) / static_cast<std::size_t>(sub_y) * p.chroma_stride;
    for (std::size_t i = 0; i < r.width; ++i) {
      const std::size_t c = crow + (r.x + i) / static_cast<std::size_t>(sub_x);
      const Rgb v = convert(m, yrow[r.x + i], p.cb[c], p.cr[c]);
      *o++ = byte(v.r);
      *o++ = byte(v.g);
      *o++ = byte(v.b);
      if (channels == 4) *o++ = 255;
    }
  }
}

void ycbcr_to_rgb_float(const Planes& p, int sub_x, int sub_y, const Region& r, int bit_depth, const FloatMatrix& m,
                        std::span<std::uint16_t> out) {
  // Must be checked before max is formed by a shift, and before the widening loop, which would not
  // end for a depth of 0.
  require(bit_depth >= 1 && bit_depth <= 16, "source bit depth");
  // The output is RGBA here, so it needs exactly four 16-bit values per pixel.
  check_float_matrix_region(p, sub_x, sub_y, r, 4, out.size());
  const std::int32_t max = (1 << bit_depth) - 1;
  // d bits repeated from the top until 16 bits are filled.
  auto widen = [bit_depth, max](float f) {
    const auto v = static_cast<std::uint32_t>(std::clamp<std::int32_t>(truncate(f), 0, max));
    std::uint32_t w = 0;
    // 10-bit 1023 becomes 1023 << 6 | 1023 >> 4 = 65535, and 8-bit 0x80 becomes 0x8080. Full scale
    // thus maps to full scale, which a plain left shift would miss.
    for (int shift = 16 - bit_depth; shift > -bit_depth; shift -= bit_depth) w |= shift >= 0 ? v << shift : v >> -shift;
    return static_cast<std::uint16_t>(w & 0xFFFF);
  };
  std::uint16_t* o = out.data();
  for (std::size_t j = 0; j < r.height; ++j) {
    const std::uint16_t* yrow = p.y.data() + (r.y + j) * p.luma_stride;
    const std::size_t crow = (r.y + j) / static_cast<std::size_t>(sub_y) * p.chroma_stride;
    for (std::size_t i = 0; i < r.width; ++i) {
      const std::size_t c = crow + (r.x + i) / static_cast<std::size_t>(sub_x);
      const Rgb v = convert(m, yrow[r.x + i], p.cb[c], p.cr[c]);
      *o++ = widen(v.r);
      *o++ = widen(v.g);
      *o++ = widen(v.b);
      *o++ = 65535;
    }
  }
}

}  // namespace avno::hevc
