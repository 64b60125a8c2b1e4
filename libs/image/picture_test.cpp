/*
 * Checks the orientations on a small numbered picture and the conversion to 8-bit RGB on single
 * pixels. The expected pixel lists are written out by hand, so they do not repeat the index
 * formulas under test.
 */
#include "libs/image/picture.h"

#include <cstring>

#include <gtest/gtest.h>

namespace avno::image {
namespace {

// A 3×2 RGB picture whose pixel i has the value i in every channel:
//   0 1 2
//   3 4 5
Picture numbered() {
  Picture p{Layout::rgb8, 3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) p.data.insert(p.data.end(), {i, i, i});
  return p;
}

// Reads the first byte of each three-byte pixel, which is enough because numbered() gives a
// pixel's channels one value.
std::vector<int> values(const Picture& p) {
  std::vector<int> out;
  for (std::size_t i = 0; i < p.data.size(); i += 3) out.push_back(p.data[i]);
  return out;
}

TEST(Orientation, EachExifValueMovesPixelsAsNamed) {
  struct Case {
    int value;
    std::uint32_t w, h;
    std::vector<int> pixels;
  };
  // Values 0 and 9 lie just outside 1..8 and must leave the picture as it was.
  const Case cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}},
      {2, 3, 2, {2, 1, 0, 5, 4, 3}},
      {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}},
      {5, 2, 3, {0, 3, 1, 4, 2, 5}},  // transpose
      {6, 2, 3, {3, 0, 4, 1, 5, 2}},  // 90° clockwise
      {7, 2, 3, {5, 2, 4, 1, 3, 0}},  // transverse
      {8, 2, 3, {2, 5, 1, 4, 0, 3}},  // 270° clockwise
      {0, 3, 2, {0, 1, 2, 3, 4, 5}},
      {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    const Picture out = apply_orientation(numbered(), c.value);
    EXPECT_EQ(out.width, c.w) << c.value;
    EXPECT_EQ(out.height, c.h) << c.value;
    EXPECT_EQ(values(out), c.pixels) << c.value;
  }
}

TEST(ToRgb8, GreyIsCopiedAlphaDroppedWideSamplesReduced) {
  // Alpha is 0 in both pictures, so compositing would show up as changed colours. The la8 pixel
  // grows into a new buffer, while the rgba8 one is narrowed in place.
  EXPECT_EQ(to_rgb8(Picture{Layout::la8, 1, 1, {7, 0}}).data, (std::vector<std::uint8_t>{7, 7, 7}));
  EXPECT_EQ(to_rgb8(Picture{Layout::rgba8, 1, 1, {1, 2, 3, 0}}).data, (std::vector<std::uint8_t>{1, 2, 3}));
  Picture wide{Layout::rgb16, 1, 1, std::vector<std::uint8_t>(6)};
  const std::uint16_t s[3] = {65535, 0, 32896};
  std::memcpy(wide.data.data(), s, 6);
  EXPECT_EQ(to_rgb8(wide).data, (std::vector<std::uint8_t>{255, 0, 128}));
  Picture floats{Layout::rgb32f, 1, 1, std::vector<std::uint8_t>(12)};
  // One value above the range, one below it, and 0.5, which scales to 127.5 and rounds up to 128.
  const float f[3] = {2.0f, -1.0f, 0.5f};
  std::memcpy(floats.data.data(), f, 12);
  EXPECT_EQ(to_rgb8(floats).data, (std::vector<std::uint8_t>{255, 0, 128}));
}

}  // namespace
}  // namespace avno::image
