// The affine map of rotations and mirrors: worked positions, and agreement with the transform
// plan on every pixel of small images.
#include <gtest/gtest.h>

#include "heic-decoder/lib/orientation_map.h"
#include "heic-decoder/lib/transform_plan.h"

namespace avno::heic {
namespace {

using isobmff::ItemTransform;
using isobmff::TransformKind;

ItemTransform rot(std::uint16_t degrees) { return {TransformKind::Rotation, {}, degrees, 0}; }
ItemTransform mir(std::uint8_t axis) { return {TransformKind::Mirror, {}, 0, axis}; }
// The numbers do not affect the map, which returns on the kind alone.
ItemTransform clap() {
  ItemTransform t;
  t.kind = TransformKind::CleanAperture;
  t.clean_aperture = {2, 1, 2, 1, 0, 1, 0, 1};
  return t;
}

// An error also comes back as nullopt, but the failed expectation marks the test, so it cannot
// pass for an absent map.
std::optional<OrientationMap> map_of(std::uint32_t w, std::uint32_t h, std::vector<ItemTransform> t) {
  auto m = build_orientation_map(w, h, t);
  EXPECT_TRUE(m.has_value());
  return m ? *m : std::nullopt;
}

TEST(OrientationMap, NoneWhenNothingChangesOrAClapIsPresent) {
  EXPECT_FALSE(map_of(4, 3, {}).has_value());
  EXPECT_FALSE(map_of(4, 3, {rot(0), rot(360)}).has_value());
  EXPECT_FALSE(map_of(4, 3, {mir(0), clap()}).has_value());
  EXPECT_FALSE(map_of(4, 3, {clap(), rot(45)}).has_value()) << "the clean aperture answers first";
  // Without a clean aperture in front, the bad angle is reached and the valid turn before it is
  // dropped.
  auto bad = build_orientation_map(4, 3, std::vector{rot(90), rot(45)});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(message(bad.error()), "unsupported irot rotation angle 45 degrees");
}

TEST(OrientationMap, WorkedPositions) {
  // Four columns wide, so column x lands on 3 - x: 0 on 3 and 3 on 0.
  auto lr = map_of(4, 3, {mir(0)});
  ASSERT_TRUE(lr);
  EXPECT_EQ(lr->map(0, 0), (std::pair<std::uint64_t, std::uint64_t>{3, 0}));
  EXPECT_EQ(lr->map(3, 2), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  auto tb = map_of(4, 3, {mir(1)});
  ASSERT_TRUE(tb);
  EXPECT_EQ(tb->map(0, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  // The turn sends (0, 0) to (0, 3) in a picture 3 wide, and the mirror then gives 2 - 0 = 2.
  // Using the source width would give 3.
  auto turned = map_of(4, 3, {rot(90), mir(0)});
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->output_width, 3u);
  EXPECT_EQ(turned->output_height_u32, 4u);
  EXPECT_EQ(turned->map(0, 0), (std::pair<std::uint64_t, std::uint64_t>{2, 3}));
  // The column offset goes from 0 to 3 and back to 3 - 3 = 0, so the coefficients end as the
  // identity.
  auto twice = map_of(4, 3, {rot(180), rot(180)});
  ASSERT_TRUE(twice) << "changed twice is still a change";
  EXPECT_EQ((std::array{twice->x_from_source_x, twice->x_from_source_y, twice->x_offset, twice->y_from_source_x,
                        twice->y_from_source_y, twice->y_offset}),
            (std::array<std::int64_t, 6>{1, 0, 0, 0, 1, 0}));
}

// The transform plan serves as an independent answer for ten lists at nine sizes.
TEST(OrientationMap, AgreesWithTheTransformPlanOnEveryPixel) {
  const std::vector<std::vector<ItemTransform>> lists = {
      {rot(90)}, {rot(180)}, {rot(270)}, {rot(450)}, {mir(0)}, {mir(1)}, {rot(90), mir(0)},
      {mir(1), rot(270)}, {rot(270), mir(1), rot(90)}, {mir(0), mir(1)}};
  // All sizes but 1x1 are non-square, so a mixed-up width and height shows, and a side of 1 covers
  // flips that move nothing.
  for (std::uint32_t w : {1u, 2u, 5u})
    for (std::uint32_t h : {1u, 3u, 4u})
      for (const auto& list : lists) {
        auto m = map_of(w, h, list);
        auto plan = build_transform_plan(w, h, list);
        ASSERT_TRUE(m && plan);
        EXPECT_EQ(m->output_width, plan->output_width);
        EXPECT_EQ(m->output_height, plan->output_height);
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x) {
            auto want = map_source_to_destination(*plan, x, y);
            // The inner optional must be filled too: no list here crops, so each pixel needs a
            // destination.
            ASSERT_TRUE(want && *want);
            EXPECT_EQ(m->map(x, y), (std::pair<std::uint64_t, std::uint64_t>{(*want)->first, (*want)->second}))
                << w << "x" << h << " at " << x << "," << y;
          }
      }
}

}  // namespace
}  // namespace avno::heic
