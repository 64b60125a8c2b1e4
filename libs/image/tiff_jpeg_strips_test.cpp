// JPEG-compressed TIFF files whose strips all point at one stream, written at test time: the
// strips' scans are checked before libtiff decodes any, so a stream of scans that no encoder
// writes is refused whatever the number of strips; real JPEG-compressed files decode.
#include "libs/image/tiff_jpeg_strips.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/image/decode.h"
#include "libs/image/image_compression.h"
#include "libs/image/image_fixture_test.h"
#include "libs/image/jpeg_fixture_test.h"
#include "libs/image/tiff_fallback.h"

namespace avno::image {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Encoding;

// A flat grey strip in libjpeg's arithmetic-coded script (6 scans), its last scan repeated to
// 99, one below libtiff's own bound of scans per strip.
Bytes repeated_strip(int width) {
  Encoding e{"flat grey strip", true};
  e.grey = e.flat = e.arithmetic = true;
  return testing::with_scans(testing::encode(e, width, 16), 99);
}

const std::string kStripRefused =
    "strip 1 of the TIFF file is not a valid progressive JPEG: its scan 7 sends coefficient 1 of "
    "component 1 again or "
    "out of order, which no encoder does, and each such scan would decode the whole picture again";

// 9 KB: 900 strips of a grey 14400 x 14400 picture, each the same 1.8 KB stream of 99 scans,
// took 18 s. The codec's RGBA picture is over the byte limit, so the TIFF library's fallback
// decoded it; it refuses the first strip now, and the size limit of the first attempt is the
// answer. A smaller picture, which the codec decodes itself, is refused by both.
TEST(TiffJpegStrips, StripsThatPointAtOneStreamOfRepeatedScansAreRefused) {
  const Bytes huge = testing::grey_jpeg_tiff(repeated_strip(14400), 14400, 14400, 16);
  ASSERT_LT(huge.size(), 10000u);
  auto fallback = decode_tiff_fallback(huge);
  ASSERT_FALSE(fallback.has_value());
  EXPECT_EQ(fallback.error().text(),
            "decode error: failed to decode TIFF image data: " + kStripRefused);
  auto attached = compress_attachment_image(huge);
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error().kind, ImageProcessingError::Kind::too_large);

  auto small = decode_image(testing::grey_jpeg_tiff(repeated_strip(2048), 2048, 2048, 16));
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().text(),
            "decode error: decoding the TIFF file through the image codec failed: TIFF: " +
                kStripRefused +
                "; the fallback through the TIFF library failed as well: failed to decode "
                "TIFF image data: " +
                kStripRefused);
}

// Each strip is held to the budget of its own frame: a valid progression of 60 scans, one per
// coefficient (within libtiff's bound of scans), is refused at its scan 47.
TEST(TiffJpegStrips, ValidStripsBeyondTheBudgetOfWorkAreRefused) {
  Encoding e{"a scan per coefficient", true};
  e.grey = e.arithmetic = true;
  e.script.push_back(testing::scan_of(0, 0, 0, 0, 0));
  for (int k = 1; k < 60; ++k) e.script.push_back(testing::scan_of(0, k, k, 0, 0));
  auto r =
      decode_tiff_fallback(testing::grey_jpeg_tiff(testing::encode(e, 2048, 16), 2048, 2048, 16));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "decode error: failed to decode TIFF image data: strip 1 of the TIFF file would take "
            "more than twice the "
            "decoding work of a progressive photo of its size: by its scan 47 its scans have gone "
            "over the picture "
            "again and again, which no encoder does");
}

// ImageMagick's JPEG-compressed TIFF (tables apart from the strips) and strips in libjpeg's own
// progressive script decode.
TEST(TiffJpegStrips, RealJpegCompressedFilesDecode) {
  auto written = decode_image(
      testing::make_picture("-size 300x200 plasma:fractal -seed 3 -compress JPEG", "jpeg.tif"));
  EXPECT_TRUE(written.has_value()) << written.error().text();
  Encoding e{"grey progressive", true};
  e.grey = true;
  for (const std::uint32_t rows : {16u, 64u}) {
    auto r = decode_image(
        testing::grey_jpeg_tiff(testing::encode(e, 256, static_cast<int>(rows)), 256, 64, rows));
    EXPECT_TRUE(r.has_value()) << rows << ": " << r.error().text();
  }
}

}  // namespace
}  // namespace avno::image
