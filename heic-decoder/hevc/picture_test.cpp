/*
 * Checks plane and map sizes, initial contents and defaults of a freshly allocated picture, and
 * the error text for a frame too large to count in 32 bits. Neither side of the 9 x 7 frame
 * divides by 2 or 4, so rounding up shows in the chroma and map sizes.
 */
#include "heic-decoder/hevc/picture.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace avno::hevc {
namespace {

TEST(DecodedPicture, AllocationSizesByLayout) {
  struct Case {
    std::uint8_t idc;
    std::size_t chroma;
  };
  // Code 7 is no enumerator and must be accepted with Yuv420 sizes, 5 * 4 per chroma plane.
  for (const Case c : {Case{0, 0}, Case{1, 5 * 4}, Case{2, 5 * 7}, Case{3, 9 * 7}, Case{7, 5 * 4}}) {
    auto p = allocate_picture(9, 7, 8, c.idc);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->luma.size(), 63u);
    EXPECT_EQ(p->cb.size(), c.chroma) << int(c.idc);
    EXPECT_EQ(p->cr.size(), c.chroma);
    EXPECT_EQ(p->map_stride, 3u);
    EXPECT_EQ(p->edge_flags.size(), 6u);
    EXPECT_EQ(p->qp_map.size(), 6u);
  }
  auto p = allocate_picture(9, 7, 8, 1);
  EXPECT_EQ(p->plane_width(1), 5u);
  EXPECT_EQ(p->plane_height(1), 4u);
  EXPECT_TRUE(std::ranges::all_of(p->luma, [](auto v) { return v == 65535; }));
  EXPECT_TRUE(std::ranges::all_of(p->cb, [](auto v) { return v == 65535; }));
  EXPECT_TRUE(std::ranges::all_of(p->edge_flags, [](auto v) { return v == 0; }));
  EXPECT_EQ(p->reconstructed[0].size(), 3u * 2u);  // 4x4 blocks of each plane, none done yet
  EXPECT_EQ(p->reconstructed[1].size(), 2u * 1u);
  // Sample (8, 6) is the last luma sample and falls in the last map entry, 1 * 3 + 2 = 5.
  EXPECT_FALSE(p->is_reconstructed(0, 8, 6));
  EXPECT_EQ(p->matrix_coeffs, 2);
  EXPECT_EQ(p->colour_primaries, 2);
  EXPECT_EQ(p->video_full_range_flag, 0);
  EXPECT_EQ(std::string(chroma_layout_name(p->chroma_layout)), "Yuv420");
}

TEST(DecodedPicture, OverflowRefusals) {
  const std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, const char*> cases[] = {
      {70000, 70000, 1, "decoding error: frame dimensions overflow"},
  };
  for (const auto& [w, h, idc, text] : cases) {
    auto p = allocate_picture(w, h, 8, idc);
    ASSERT_FALSE(p);
    EXPECT_EQ(message(p.error()), text);
  }
}

}  // namespace
}  // namespace avno::hevc
