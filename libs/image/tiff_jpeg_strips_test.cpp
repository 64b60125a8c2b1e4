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

// The strips share the picture's budget of work: 128 strips of a valid progression of 60 scans,
// one per coefficient (within libtiff's bound of scans), each 660 a block of its own, go past
// the picture's 512 a block in strip 100 (99 x 660 + 18 x 11 > 128 x 512).
TEST(TiffJpegStrips, ValidStripsBeyondTheBudgetOfWorkAreRefused) {
  Encoding e{"a scan per coefficient", true};
  e.grey = e.arithmetic = true;
  e.script.push_back(testing::scan_of(0, 0, 0, 0, 0));
  for (int k = 1; k < 60; ++k) e.script.push_back(testing::scan_of(0, k, k, 0, 0));
  auto r =
      decode_tiff_fallback(testing::grey_jpeg_tiff(testing::encode(e, 2048, 16), 2048, 2048, 16));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "decode error: failed to decode TIFF image data: strip 100 of the TIFF file would "
            "take more than twice the "
            "decoding work of a progressive photo of its size: by its scan 18 its scans have gone "
            "over the picture "
            "again and again, which no encoder does");
}

// 11585 strips of one row, 95 KB, all pointing at one valid stream of a row: of 46 scans in
// grey, of 99 in RGB (the narrow ones all of the red). Each strip's frame is a row of blocks
// eight rows high, and each strip was held to its own frame's budget, so the strips together
// decoded for 40 and 85 s. With the picture's budget shared by all its strips (and charged what
// the arithmetic refinement walks) they are refused in their first strips, before libtiff
// decodes any.
TEST(TiffJpegStrips, StripsOfOneRowOnOneValidStreamAreRefusedByThePicturesBudget) {
  struct Case {
    const char* name;
    bool rgb;
    std::size_t scans;
    int strip, scan;
  };
  // A strip of the grey stream costs 1449 blocks x 2966 (a refinement of coefficient k walks
  // k + 1 coefficients a block, plus the visit), so 250 strips fit the picture's 1449 x 1449 x
  // 512 and the 251st does not.
  const Case cases[] = {{"grey, 46 scans", false, 46, 251, 7},
                        {"RGB, 99 scans", true, 99, 117, 94}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = testing::jpeg_tiff(
        {{testing::flat_narrow_refinements(c.rgb, 11585, 1, c.scans - 1)}, 11585, 11585, 1, c.rgb});
    ASSERT_LT(file.size(), 100000u);
    auto r = compress_attachment_image(file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode);
    const std::string refused =
        "strip " + std::to_string(c.strip) +
        " of the TIFF file would take more than twice the decoding work of a "
        "progressive photo of its size: by its scan " +
        std::to_string(c.scan);
    EXPECT_NE(r.error().text().find("TIFF: " + refused), std::string::npos) << r.error().text();
  }
}

// A stream that starts with its SOI and holds no marker after it is walked to its end. 83,000
// one-row strips all pointing at one such stream of 500 KB (998 KB) held a thread for a minute,
// 333,000 on 2 MB (4 MB) for about 16 minutes: each strip walked the stream again. Strips of the
// same bytes are walked once now, and libtiff's refusal of the first strip (no frame) is the
// answer. Strips whose bytes overlap without being the same, as streams that reach one stretch
// through the lengths of their segments, are refused: no TIFF writer overlaps strips.
TEST(TiffJpegStrips, EachByteIsWalkedOnceWhateverTheStripsSay) {
  for (const auto& [strips, bytes] : {std::pair{83000u, 500000u}, std::pair{333000u, 2000000u}}) {
    SCOPED_TRACE(std::to_string(strips) + " strips");
    Bytes stream{0xFF, 0xD8};
    stream.resize(bytes + 2, 0);
    auto r = compress_attachment_image(testing::jpeg_tiff({{stream}, 1, strips, 1}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode);
    EXPECT_NE(r.error().text().find("JPEG datastream contains no image"), std::string::npos)
        << r.error().text();
  }
  // A comment segment whose length leads past the next strip's start, into one stretch of data.
  Bytes stream{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xD8, 0, 0};
  stream.resize(100000, 0);
  testing::JpegTiff t{{stream}, 1, 2, 1};
  t.strip_skips = {0, 6};
  auto r = compress_attachment_image(testing::jpeg_tiff(t));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "decode error: decoding the TIFF file through the image codec failed: TIFF: strips 1 "
            "and 2 of the "
            "TIFF file share part of their bytes, which no TIFF writer does; the fallback through "
            "the TIFF "
            "library failed as well: failed to decode TIFF image data: strips 1 and 2 of the TIFF "
            "file share "
            "part of their bytes, which no TIFF writer does");
}

// Good strips and a last one of repeated scans: every strip is walked, the last as well.
TEST(TiffJpegStrips, TheLastStripIsCheckedToo) {
  Encoding e{"grey progressive", true};
  e.grey = true;
  auto r = decode_tiff_fallback(testing::jpeg_tiff(
      {{testing::encode(e, 256, 16), repeated_strip(256)}, 256, 64, 16, false, {0, 0, 0, 1}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "decode error: failed to decode TIFF image data: strip 4" +
                                  kStripRefused.substr(std::string("strip 1").size()));
}

// ImageMagick's JPEG-compressed TIFFs (tables apart from the strips) and strips in libjpeg's own
// progressive script decode.
TEST(TiffJpegStrips, RealJpegCompressedFilesDecode) {
  // In one strip, in strips of 16 rows, in tiles whose edge tiles reach well past the picture,
  // in grey, and as YCbCr.
  for (const char* options :
       {"", "-define tiff:rows-per-strip=16", "-define tiff:tile-geometry=128x128",
        "-colorspace Gray -define tiff:tile-geometry=256x256",
        "-colorspace YCbCr -define tiff:rows-per-strip=16"}) {
    SCOPED_TRACE(options);
    auto written = decode_image(testing::make_picture(
        std::string("-size 300x200 plasma:fractal -seed 3 ") + options + " -compress JPEG",
        "jpeg.tif"));
    EXPECT_TRUE(written.has_value()) << written.error().text();
  }
  Encoding e{"grey progressive", true};
  e.grey = true;
  for (const std::uint32_t rows : {16u, 64u}) {
    auto r = decode_image(
        testing::grey_jpeg_tiff(testing::encode(e, 256, static_cast<int>(rows)), 256, 64, rows));
    EXPECT_TRUE(r.has_value()) << rows << ": " << r.error().text();
  }
  // As libtiff writes colour: YCbCr, the chroma halved, strips of one MCU row; the last strip
  // is cut to 8 rows of the picture while its stream keeps 16.
  testing::JpegTiff colour{
      {testing::encode(Encoding{"colour progressive", true}, 256, 16)}, 256, 56, 16, true};
  colour.ycbcr_420 = true;
  auto r = decode_image(testing::jpeg_tiff(colour));
  EXPECT_TRUE(r.has_value()) << r.error().text();
}

}  // namespace
}  // namespace avno::image
