/*
 * Exercises chroma interpolation, its refusals, the limited-to-full range conversion and the luma
 * weight lookup. Small frames are built by helpers so that expected samples can be worked out by
 * hand, and most checks go through upsample_chroma_bilinear, the path that combines interpolation
 * and requantization. Requantization is also called directly for inputs that interpolation would
 * not hand to it. Failures are compared by their exact text, which also pins down which check
 * fires first.
 */
#include "heic-decoder/chroma_upsampling/chroma_upsampling.h"

#include <gtest/gtest.h>

#include "heic-decoder/yuv_transforms/matrix_coefficients.h"

namespace avno::heic {
namespace {

SamplePlane plane(std::uint32_t w, std::uint32_t h, std::vector<std::uint16_t> s) { return {std::move(s), w, h}; }
SamplePlane flat(std::uint32_t w, std::uint32_t h, std::uint16_t v) { return {std::vector<std::uint16_t>(w * h, v), w, h}; }

// Range, bit depth and colour codes keep the struct's defaults, which the tests below count on:
// full range, 8 bits and unspecified colour. The caller must size the chroma planes to suit w and
// h.
DecodedYuvFrame frame420(std::uint32_t w, std::uint32_t h, SamplePlane u, SamplePlane v) {
  DecodedYuvFrame f;
  f.width = w;
  f.height = h;
  f.y_plane = flat(w, h, 100);
  f.u_plane = std::move(u);
  f.v_plane = std::move(v);
  f.layout = ChromaLayout::Yuv420;
  return f;
}

// Reduces a result to one string so that success and failure fit in the same comparison. An
// invalid frame gives its bare detail, without the prefix that message() puts in front.
std::string failure(const std::expected<DecodedYuvFrame, HeicDecodeError>& r) {
  if (r) return "ok";
  const auto& e = r.error().v;
  if (const auto* x = std::get_if<InvalidDecodedFrame>(&e)) return x->detail;
  if (const auto* x = std::get_if<UnsupportedMatrixCoefficients>(&e)) return "matrix " + std::to_string(x->matrix_coefficients);
  return message(r.error());
}

TEST(ChromaUpsampling, BilinearTaps) {
  // With a single chroma sample all four taps land on it: (16 * 77 + 8) / 16 is 77 again.
  auto one = upsample_chroma_bilinear(frame420(1, 1, plane(1, 1, {77}), plane(1, 1, {5})), {0, 0, 1, 1});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->u_plane->samples, std::vector<std::uint16_t>{77});

  auto r = upsample_chroma_bilinear(frame420(4, 2, plane(2, 1, {10, 20}), plane(2, 1, {10, 20})), {0, 0, 4, 2});
  ASSERT_TRUE(r.has_value()) << failure(r);
  // Output column 2 uses sample 1 with sample 0 as neighbour: (180 + 30 + 60 + 10 + 8) / 16 = 18.
  // Both rows are equal because the only chroma row is its own vertical neighbour.
  EXPECT_EQ(r->u_plane->samples, (std::vector<std::uint16_t>{10, 13, 18, 20, 10, 13, 18, 20}));
  EXPECT_EQ(r->layout, ChromaLayout::Yuv444);
  EXPECT_EQ(r->matrix_coefficients, 6) << "unspecified becomes BT.601";
  EXPECT_EQ(r->colour_primaries, 1) << "unspecified becomes BT.709";

  // 4:2:2 reads the chroma row of the same index for every output row; a region in the middle.
  DecodedYuvFrame f = frame420(4, 2, plane(2, 2, {10, 20, 40, 40}), flat(2, 2, 1));
  f.layout = ChromaLayout::Yuv422;
  // The region is left, top, width, height. Had the row index been halved as for 4:2:0, values
  // from chroma row 0 (10 and 20) would appear instead of 40.
  auto band = upsample_chroma_bilinear(f, {1, 1, 2, 1});
  ASSERT_TRUE(band.has_value()) << failure(band);
  EXPECT_EQ(band->u_plane->samples, (std::vector<std::uint16_t>{40, 40}));
  EXPECT_EQ(band->y_plane.samples.size(), 2u);

  // 4:2:0 rows: output row 1 mixes chroma rows 0 and 1 (3:1), row 2 mixes rows 1 and 0.
  auto rows = upsample_chroma_bilinear(frame420(2, 4, plane(1, 2, {0, 160}), flat(1, 2, 0)), {0, 0, 1, 4});
  ASSERT_TRUE(rows.has_value());
  // Row 1 is (4 * 160 + 8) / 16 = 40 and row 2 is (12 * 160 + 8) / 16 = 120, both after
  // truncation.
  EXPECT_EQ(rows->u_plane->samples, (std::vector<std::uint16_t>{0, 40, 120, 160}));
}

TEST(ChromaUpsampling, RefusalsTable) {
  struct Case {
    const char* name;
    DecodedYuvFrame frame;
    PlaneRegion region;
    std::string expected;
  };
  // The frame is taken by value, so each case alters its own copy and good stays intact for the
  // next one.
  auto edit = [](DecodedYuvFrame f, auto change) {
    change(f);
    return f;
  };
  const DecodedYuvFrame good = frame420(4, 2, flat(2, 1, 9), flat(2, 1, 9));
  // Each case departs from good in one respect, so the text identifies the check that fired. The
  // overflowing region would wrap to a right edge of 1. The V sample count case keeps its stated
  // 2x1 dimensions, so it passes the dimension check and is refused only by the filter.
  const Case cases[] = {
      {"4:4:4", edit(good, [](auto& f) { f.layout = ChromaLayout::Yuv444; }), {0, 0, 1, 1},
       "bilinear chroma upsampling requires subsampled chroma, got Yuv444"},
      {"monochrome", edit(good, [](auto& f) { f.layout = ChromaLayout::Yuv400; }), {0, 0, 1, 1},
       "bilinear chroma upsampling requires subsampled chroma, got Yuv400"},
      {"past the right edge", good, {1, 0, 4, 1}, "4x1 upsampling region at (1, 0) exceeds 4x2 image"},
      {"overflowing region", good, {4294967295u, 0, 2, 1}, "2x1 upsampling region at (4294967295, 0) exceeds 4x2 image"},
      {"luma size", edit(good, [](auto& f) { f.y_plane = flat(4, 1, 0); }), {0, 0, 1, 1},
       "Y plane has dimensions 4x1, expected 4x2"},
      {"missing V", edit(good, [](auto& f) { f.v_plane.reset(); }), {0, 0, 1, 1},
       "decoded HEIC frame is missing V plane for Yuv420"},
      {"U size", edit(good, [](auto& f) { f.u_plane = flat(1, 1, 0); }), {0, 0, 1, 1},
       "U plane has dimensions 1x1, expected 2x1"},
      {"V sample count", edit(good, [](auto& f) { f.v_plane->samples.pop_back(); }), {0, 0, 1, 1},
       "V plane has 1 samples, expected 2x1"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(upsample_chroma_bilinear(c.frame, c.region)), c.expected) << c.name;
}

// Every plane holds one value, so interpolation changes nothing and looking at sample 0 is enough
// to judge the requantization.
DecodedYuvFrame limited(std::uint16_t y, std::uint16_t u, std::uint16_t v, std::uint16_t matrix = 6) {
  DecodedYuvFrame f = frame420(2, 2, flat(1, 1, u), flat(1, 1, v));
  f.y_plane = flat(2, 2, y);
  f.limited_range = true;
  f.matrix_coefficients = matrix;
  return f;
}

TEST(ChromaUpsampling, LimitedRangeRequantization) {
  auto black = upsample_chroma_bilinear(limited(16, 128, 128), {0, 0, 2, 2});
  ASSERT_TRUE(black.has_value()) << failure(black);
  EXPECT_EQ(black->y_plane.samples[0], 0);
  EXPECT_EQ(black->u_plane->samples[0], 128);
  EXPECT_EQ(black->v_plane->samples[0], 128);
  EXPECT_FALSE(black->limited_range);
  auto white = upsample_chroma_bilinear(limited(235, 128, 128), {0, 0, 2, 2});
  ASSERT_TRUE(white.has_value());
  EXPECT_EQ(white->y_plane.samples[0], 255);
  // White decodes to equal R, G and B, so chroma must come back to its midpoint exactly.
  EXPECT_EQ(white->u_plane->samples[0], 128);

  // Identity (GBR): every plane is in the luma range, so limited white is full white.
  auto gbr = upsample_chroma_bilinear(limited(235, 235, 235, 0), {0, 0, 2, 2});
  ASSERT_TRUE(gbr.has_value());
  EXPECT_EQ(gbr->y_plane.samples[0], 255);
  EXPECT_EQ(gbr->u_plane->samples[0], 255);
  EXPECT_EQ(gbr->v_plane->samples[0], 255);

  EXPECT_EQ(failure(upsample_chroma_bilinear(limited(16, 128, 128, 14), {0, 0, 2, 2})), "matrix 14");
  DecodedYuvFrame full = limited(16, 128, 128, 14);
  // The same matrix code is accepted at full range, because requantization, where the refusal
  // lives, is not run.
  full.limited_range = false;
  EXPECT_EQ(failure(upsample_chroma_bilinear(full, {0, 0, 2, 2})), "ok");

  DecodedYuvFrame depths = limited(64, 512, 512, 1);
  depths.luma_bit_depth = 10;
  EXPECT_EQ(failure(upsample_chroma_bilinear(depths, {0, 0, 2, 2})),
            "HEIC luma/chroma bit-depth mismatch during PNG conversion: 10/8");
  // Differing bit depths are likewise a problem only for requantization; interpolation carries
  // both through.
  depths.limited_range = false;
  EXPECT_EQ(failure(upsample_chroma_bilinear(depths, {0, 0, 2, 2})), "ok");

  // At 10 bits the black offset is 64 and the chroma midpoint 512, so these inputs must map to 0
  // and 512.
  DecodedYuvFrame ten = limited(64, 512, 512, 9);
  ten.luma_bit_depth = ten.chroma_bit_depth = 10;
  ten.u_plane = flat(1, 1, 512);
  ten.v_plane = flat(1, 1, 512);
  auto r = upsample_chroma_bilinear(ten, {0, 0, 2, 2});
  ASSERT_TRUE(r.has_value()) << failure(r);
  EXPECT_EQ(r->y_plane.samples[0], 0) << "10-bit black";
  EXPECT_EQ(r->u_plane->samples[0], 512);
}

TEST(ChromaUpsampling, RequantizationPreconditions) {
  DecodedYuvFrame f = limited(16, 128, 128);
  f.layout = ChromaLayout::Yuv444;
  f.u_plane.reset();
  auto e = requantize_to_full_range(f);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(message(e.error()), "decoded HEVC frame is invalid: 4:4:4 requantization requires chroma planes");
  // This frame is still 4:2:0, with 4 luma samples against 1 in each chroma plane, so the length
  // check refuses it.
  f = limited(16, 128, 128);
  e = requantize_to_full_range(f);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(std::get<InvalidDecodedFrame>(e.error().v).detail, "4:4:4 planes have 4/1/1 samples");
  // The planes still differ in length, but the depth is examined first and so decides the error.
  f.luma_bit_depth = f.chroma_bit_depth = 17;
  EXPECT_EQ(std::get<InvalidDecodedFrame>(requantize_to_full_range(f).error().v).detail,
            "HEIC bit depth 17 is outside supported PNG conversion range 1..=16");
}

TEST(MatrixCoefficients, WeightsTableAndDerivedCodes) {
  EXPECT_EQ(kr_kb_for_matrix_coefficients(1, 0), (std::pair{0.2126f, 0.0722f}));
  EXPECT_EQ(kr_kb_for_matrix_coefficients(10, 0), (std::pair{0.2627f, 0.0593f}));
  // These codes have no weights even with valid primaries. Zero, 2 and the codes refused by
  // requantization are among them.
  for (std::uint16_t none : {0, 2, 3, 8, 11, 14, 15, 16, 17}) EXPECT_FALSE(kr_kb_for_matrix_coefficients(none, 1));
  // Codes 12 and 13 take their weights from the primaries, so the results are compared with a
  // tolerance against the fixed table values. Primaries 2 and 0, tried last, give nothing to
  // derive from.
  auto bt709 = kr_kb_for_matrix_coefficients(12, 1);
  ASSERT_TRUE(bt709);
  EXPECT_NEAR(bt709->first, 0.2126f, 0.0005f);
  EXPECT_NEAR(bt709->second, 0.0722f, 0.0005f);
  auto bt2020 = kr_kb_for_matrix_coefficients(13, 9);
  ASSERT_TRUE(bt2020);
  EXPECT_NEAR(bt2020->first, 0.2627f, 0.0005f);
  EXPECT_FALSE(kr_kb_for_matrix_coefficients(12, 2));
  EXPECT_FALSE(kr_kb_for_matrix_coefficients(12, 0));
}

}  // namespace
}  // namespace avno::heic
