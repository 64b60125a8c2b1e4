/*
 * Runs the TIFF fallback on generated pictures and checks layouts, tags and error texts, then
 * tests the merging of errors on values built by hand.
 */
#include "libs/image/tiff_fallback.h"

#include <gtest/gtest.h>

#include "libs/image/image_fixture_test.h"

namespace avno::image {
namespace {

TEST(TiffFallback, ReadsAcceptedLayoutsWithTheirTags) {
  struct Case {
    std::string args, name;
    Layout layout;
  };
  // One layout each with alpha, grey and plain colour. At 4×3 the expected sizes are 96, 12 and 36
  // bytes.
  const Case cases[] = {
      {"-size 4x3 xc:'rgba(255,0,0,0.5)' -depth 16 -orient RightTop", "rgba16.tif", Layout::rgba16},
      {"-size 4x3 xc:gray -colorspace Gray -depth 8", "grey8.tif", Layout::l8},
      {"-size 4x3 xc:blue -depth 8 -type TrueColor", "rgb8.tif", Layout::rgb8},
  };
  for (const auto& c : cases) {
    auto r = decode_tiff_fallback(testing::make_picture(c.args + " -compress none", c.name));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->picture.layout, c.layout) << c.name;
    EXPECT_EQ(r->picture.data.size(), byte_size(c.layout, 4, 3)) << c.name;
  }
  // RightTop is the TIFF name for orientation 6.
  auto turned = decode_tiff_fallback(testing::make_picture("-size 4x3 xc:red -orient RightTop", "turned.tif"));
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(turned->orientation, 6);
}

TEST(TiffFallback, PaletteIsRefusedNamingSourceAndTypes) {
  auto r = decode_tiff_fallback(testing::make_picture("-size 64x64 gradient:red-blue -colors 200 -type Palette -depth 8", "pal.tif"));
  ASSERT_FALSE(r.has_value());
  // Compares the whole text, so a change to the format string or to the names from
  // colour_type_name shows up here. 8 bits per sample give "u8", although the palette itself is
  // refused.
  EXPECT_EQ(r.error().text(), "decode error: unsupported TIFF pixel format for '<bytes>': color_type=Palette(8), sample_type=u8");
}

TEST(TiffFallback, MergeKeepsSizeLimitsAndNamesBothAttempts) {
  const auto fallback = ImageProcessingError::decode("second");
  // The size limit of the first attempt must win although the fallback reports a decode error.
  EXPECT_EQ(merge_tiff_errors(CodecError::memory_limit(), fallback).kind, ImageProcessingError::Kind::too_large);
  const auto merged = merge_tiff_errors(CodecError{CodecError::Kind::decoding, "first"}, fallback).text();
  EXPECT_LT(merged.find("first"), merged.find("second"));
  // The reverse case: the first attempt fails to decode and the fallback meets the limit, which
  // must come through without being joined into a decode error.
  const ImageProcessingError too_large{ImageProcessingError::Kind::too_large, {}, CodecError::memory_limit()};
  EXPECT_EQ(merge_tiff_errors(CodecError{CodecError::Kind::decoding, "first"}, too_large).kind,
            ImageProcessingError::Kind::too_large);
}

}  // namespace
}  // namespace avno::image
