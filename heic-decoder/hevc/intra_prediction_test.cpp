#include "heic-decoder/hevc/intra_prediction.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace avno::hevc {
namespace {

DecodedPicture picture(std::uint32_t w, std::uint32_t h, std::uint8_t bd = 8, std::uint8_t idc = 1) {
  auto p = allocate_picture(w, h, bd, idc);
  EXPECT_TRUE(p);
  return std::move(*p);
}

std::uint16_t at(const DecodedPicture& p, int c, std::uint32_t x, std::uint32_t y) {
  return p.plane(c)[std::size_t{y} * p.plane_width(c) + x];
}

void fill_rect(DecodedPicture& p, int c, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
               std::uint16_t v) {
  for (std::uint32_t y = y0; y < y0 + h; ++y)
    for (std::uint32_t x = x0; x < x0 + w; ++x) p.plane(c)[std::size_t{y} * p.plane_width(c) + x] = v;
  p.mark_reconstructed(c, x0, y0, w, h);
}

// Sets one reconstructed sample.
void set(DecodedPicture& p, int c, std::uint32_t x, std::uint32_t y, std::uint16_t v) { fill_rect(p, c, x, y, 1, 1, v); }

TEST(IntraPrediction, FirstBlockPredictsMidGreyForEveryMode) {
  for (std::uint8_t bd : {8, 10, 12})
    for (int mode = 0; mode <= 34; ++mode) {
      DecodedPicture p = picture(16, 16, bd);
      predict_intra(p, 0, 0, 3, mode, 0, true);
      EXPECT_EQ(at(p, 0, 0, 0), 1 << (bd - 1)) << int(bd) << " mode " << mode;
      EXPECT_EQ(at(p, 0, 7, 7), 1 << (bd - 1));
      EXPECT_EQ(at(p, 0, 8, 8), 65535);  // nothing outside the block
    }
}

TEST(IntraPrediction, SubstitutionOfMissingNeighbours) {
  // Left column reconstructed (rows 0..3 of column 3), no row above (y0 = 0).
  DecodedPicture q = picture(16, 16);
  for (std::uint32_t y = 0; y < 4; ++y) set(q, 0, 3, y, static_cast<std::uint16_t>(100 + y));
  predict_intra(q, 4, 0, 2, kIntraHorizontal, 0, false);
  // No top row (y0 = 0): the top takes values substituted along the array; row y predicts p[-1][y]
  // except row 0, which the horizontal edge filter adjusts by (p[x][-1] - p[-1][-1]) / 2 = 0.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(at(q, 0, 4 + x, y), 100 + y) << x << "," << y;
  // Bottom-left not reconstructed yet: p[-1][4..7] take p[-1][3]; mode 2 reads p[-1][x + y + 1].
  DecodedPicture bl = picture(16, 16);
  for (std::uint32_t y = 0; y < 4; ++y) set(bl, 0, 3, y, static_cast<std::uint16_t>(100 + y));
  predict_intra(bl, 4, 0, 2, 2, 0, false);
  EXPECT_EQ(at(bl, 0, 4 + 3, 3), 103);
  EXPECT_EQ(at(bl, 0, 4 + 0, 0), 101);
  // Vertical mode from a block whose top-right lies past the plane's right edge.
  DecodedPicture r = picture(8, 8);
  fill_rect(r, 0, 0, 0, 8, 4, 50);
  set(r, 0, 7, 3, 90);
  predict_intra(r, 4, 4, 2, 34, 0, false);  // diagonal: reads p[x][-1] for x up to 7 (beyond W)
  EXPECT_EQ(at(r, 0, 7, 7), 90);             // substituted from the last available top sample
}

TEST(IntraPrediction, DcAndEdgeFiltersAreLumaOnly) {
  for (int c : {0, 1}) {
    DecodedPicture p = picture(16, 16, 8, 3);
    fill_rect(p, c, 0, 0, 16, 4, 200);  // above
    fill_rect(p, c, 0, 4, 4, 12, 100);  // left
    set(p, c, 3, 3, 150);               // corner
    predict_intra(p, 4, 4, 2, kIntraDc, c, false);
    const int dc = (4 * 200 + 4 * 100 + 4) >> 3;  // 150
    EXPECT_EQ(at(p, c, 5, 5), dc);
    EXPECT_EQ(at(p, c, 4, 4), c == 0 ? (100 + 2 * dc + 200 + 2) >> 2 : dc);
    EXPECT_EQ(at(p, c, 5, 4), c == 0 ? (200 + 3 * dc + 2) >> 2 : dc);
    predict_intra(p, 4, 4, 2, kIntraVertical, c, false);
    EXPECT_EQ(at(p, c, 4, 5), c == 0 ? std::clamp(200 + ((100 - 150) >> 1), 0, 255) : 200);
    EXPECT_EQ(at(p, c, 5, 5), 200);
  }
}

TEST(IntraPrediction, AvailabilityComesFromDecodingOrderNotSampleValues) {
  // At 16 bits 65535 is a sample like any other: a reconstructed neighbour of that value is used.
  DecodedPicture q = picture(16, 16, 16, 3);
  fill_rect(q, 1, 0, 0, 16, 4, 65535);
  predict_intra(q, 4, 4, 2, kIntraVertical, 1, false);
  EXPECT_EQ(at(q, 1, 5, 5), 65535);
  // A block predicted earlier counts as reconstructed for the next one.
  DecodedPicture r = picture(16, 16, 8);
  predict_intra(r, 0, 0, 2, kIntraDc, 0, false);  // mid grey 128
  fill_rect(r, 0, 4, 0, 4, 4, 65535);             // a sample value never seen at 8 bits
  std::fill(r.reconstructed[0].begin(), r.reconstructed[0].end(), 0);
  r.mark_reconstructed(0, 0, 0, 4, 4);
  predict_intra(r, 0, 4, 2, kIntraVertical, 0, false);
  EXPECT_EQ(at(r, 0, 1, 4), 128);
  EXPECT_TRUE(r.is_reconstructed(0, 3, 7));
  EXPECT_FALSE(r.is_reconstructed(0, 4, 4));
}

TEST(IntraPrediction, PlanarOfAGradient) {
  DecodedPicture p = picture(16, 16);
  for (std::uint32_t x = 0; x < 16; ++x) set(p, 0, x, 3, static_cast<std::uint16_t>(10 * x));
  for (std::uint32_t y = 0; y < 16; ++y) set(p, 0, 3, y, static_cast<std::uint16_t>(10 * y));
  predict_intra(p, 4, 4, 2, kIntraPlanar, 0, false);
  // 4x4 blocks are not filtered: each sample from the formula directly.
  auto left = [](int y) { return 10 * (4 + y); };
  auto top = [](int x) { return 10 * (4 + x); };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const int v = ((3 - x) * left(y) + (x + 1) * top(4) + (3 - y) * top(x) + (y + 1) * left(4) + 4) >> 3;
      EXPECT_EQ(at(p, 0, 4 + x, 4 + y), v);
    }
}

TEST(IntraPrediction, StrongSmoothingAtItsThreshold) {
  // A 32x32 block at (32, 32) of a 10-bit picture: corner 512, top and left end points 512, and
  // the mid points offset by d. Strong smoothing applies while |2d| < 2^(10-5) = 32.
  for (int d : {15, 16}) {
    DecodedPicture p = picture(96, 96, 10, 1);
    fill_rect(p, 0, 0, 0, 96, 32, 512);
    fill_rect(p, 0, 0, 32, 32, 64, 512);
    set(p, 0, 32 + 31, 31, static_cast<std::uint16_t>(512 + d));  // p[31][-1]
    set(p, 0, 31, 32 + 31, static_cast<std::uint16_t>(512 + d));  // p[-1][31]
    predict_intra(p, 32, 32, 5, kIntraPlanar, 0, true);
    // Linear interpolation between equal ends ignores the bump; [1 2 1] keeps part of it.
    const bool strong = 2 * d < 32;
    std::uint16_t mx = 0;
    for (int y = 32; y < 64; ++y)
      for (int x = 32; x < 64; ++x) mx = std::max(mx, p.luma[y * 96 + x]);
    if (strong) {
      EXPECT_EQ(mx, 512) << d;
    } else {
      EXPECT_GT(mx, 512) << d;
    }
  }
}

}  // namespace
}  // namespace avno::hevc
