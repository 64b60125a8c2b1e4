// The worked examples of the YCbCr to RGB kernels, RGBA8 and RGBA16.

#include <gtest/gtest.h>

#include <vector>

#include "heic-decoder/hevc/color_convert.h"

namespace avno::hevc {
namespace {

// A 2x2 4:2:0 picture of one colour.
struct Flat420 {
  std::vector<std::uint16_t> y, cb, cr;
  // The spans point into this object's own vectors, so the result is usable only while the Flat420
  // lives. The 2 and 1 are the luma and chroma row strides.
  Planes planes() const { return {y, cb, cr, 2, 1}; }
  Flat420(std::uint16_t yv, std::uint16_t cbv, std::uint16_t crv) : y(4, yv), cb(1, cbv), cr(1, crv) {}
};

// Converts all four pixels, 16 bytes, but returns only the first; the other three are not
// compared.
std::vector<std::uint8_t> rgba8_integer(const Flat420& f) {
  std::vector<std::uint8_t> out(16);
  ycbcr420_region_to_interleaved(f.planes(), {0, 0, 2, 2}, bt601_coefficients().fixed, 4, out);
  return {out.begin(), out.begin() + 4};
}

std::vector<std::uint8_t> rgba8_float(const Flat420& f, const FloatMatrix& m) {
  std::vector<std::uint8_t> out(16);
  ycbcr_region_to_rgb8_float(f.planes(), 2, 2, {0, 0, 2, 2}, m, 4, out);
  return {out.begin(), out.begin() + 4};
}

std::vector<std::uint16_t> rgba16(const Flat420& f, int depth, const FloatMatrix& m) {
  std::vector<std::uint16_t> out(16);
  ycbcr_to_rgb_float(f.planes(), 2, 2, {0, 0, 2, 2}, depth, m, out);
  return {out.begin(), out.begin() + 4};
}

using V8 = std::vector<std::uint8_t>;
using V16 = std::vector<std::uint16_t>;

TEST(ColorConvert, Rgba8WorkedExamples) {
  const auto bt601 = bt601_coefficients();
  EXPECT_EQ(rgba8_integer({128, 128, 128}), (V8{128, 128, 128, 255}));
  // Cr lies 127 above its centre of 128, so R is 359 * 127 / 256 = 178.1, and G is -183 * 127 /
  // 256 = -90.8 before the clamp.
  EXPECT_EQ(rgba8_integer({0, 128, 255}), (V8{178, 0, 0, 255}));  // G = -91 clamps to 0
  // 219 * 1.1689 is 255.99, and a half added for rounding makes the 256.49, which has to saturate
  // at 255 rather than wrap to 0.
  EXPECT_EQ(rgba8_float({235, 128, 128}, limited_range_matrix(bt601, 8)), (V8{255, 255, 255, 255}));  // 256.49
  EXPECT_EQ(rgba8_float({16, 128, 128}, limited_range_matrix(bt601, 8)), (V8{0, 0, 0, 255}));
  EXPECT_EQ(rgba8_float({128, 128, 128}, full_range_matrix(bt601, 8)), (V8{128, 128, 128, 255}));
  // A region of width 0 writes nothing.
  const Flat420 f{1, 2, 3};
  std::vector<std::uint8_t> none;
  ycbcr420_region_to_interleaved(f.planes(), {0, 0, 0, 2}, bt601.fixed, 4, none);
}

TEST(ColorConvert, Rgba16WorkedExamples) {
  const auto bt601 = bt601_coefficients();
  EXPECT_EQ(rgba16({1023, 512, 512}, 10, full_range_matrix(bt601, 10)), (V16{65535, 65535, 65535, 65535}));
  // Ten bits widen by repeating the top bits below: 512 << 6 is 32768 and 512 >> 4 is 32, together
  // 32800.
  EXPECT_EQ(rgba16({512, 512, 512}, 10, full_range_matrix(bt601, 10)), (V16{512 << 6 | 512 >> 4, 32800, 32800, 65535}));
  EXPECT_EQ(rgba16({200, 128, 128}, 8, full_range_matrix(bt601, 8)), (V16{200 * 257, 200 * 257, 200 * 257, 65535}));
  // The zero coefficients cut chroma out and leave luma as it is; a single 1 bit repeated sixteen
  // times gives 65535.
  EXPECT_EQ(rgba16({1, 1, 1}, 1, FloatMatrix{0, 1, 1, 1, 0, 0, 0, 0}), (V16{65535, 65535, 65535, 65535}));
}

TEST(ColorConvert, CoefficientsFromLumaWeights) {
  // The red weight is 2 * (1 - kr) = 1.5748 and the blue one 2 * (1 - kb) = 1.8556.
  const auto bt709 = coefficients_from_weights(0.2126f, 0.0722f);
  EXPECT_FLOAT_EQ(bt709.coeffs[0], 1.5748f);
  EXPECT_EQ(bt709.fixed[0], 403);   // 1.5748 * 256 = 403.15
  EXPECT_EQ(bt709.fixed[3], 475);   // 1.8556 * 256 = 475.03
  EXPECT_EQ(coefficients_from_weights(0, 0).fixed[0], 359);  // no weights: BT.601
}

TEST(ColorConvertDeathTest, PreconditionsStopWithTheirText) {
  const Flat420 f{1, 2, 3};
  // One byte short of the 2 * 2 * 4 = 16 that the region needs.
  std::vector<std::uint8_t> short_out(15);
  EXPECT_DEATH(ycbcr420_region_to_interleaved(f.planes(), {0, 0, 2, 2}, bt601_coefficients().fixed, 4, short_out),
               "interleaved output length");
  std::vector<std::uint8_t> out(16);
  EXPECT_DEATH(ycbcr_region_to_rgb8_float(f.planes(), 3, 2, {0, 0, 2, 2}, full_range_matrix(bt601_coefficients(), 8),
                                          4, out),
               "horizontal subsampling");
  // 3 * 2 * 4 = 24 bytes is the right length, so it is the width of 3 against a luma stride of 2
  // that stops the call.
  std::vector<std::uint8_t> wide(24);
  EXPECT_DEATH(ycbcr_region_to_rgb8_float(f.planes(), 2, 2, {0, 0, 3, 2}, full_range_matrix(bt601_coefficients(), 8),
                                          4, wide),
               "float-matrix region exceeds luma row");
}

}  // namespace
}  // namespace avno::hevc
