#include "libs/image/image_compression.h"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "libs/image/decode.h"
#include "libs/image/image_fixture_test.h"
#include "libs/image/resize.h"

namespace avno::image {
namespace {

TEST(AttachmentTargetSize, ShrinksTheLongEdgeAndNeverEnlarges) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  const Case cases[] = {{4032, 3024, 512, 384}, {3024, 4032, 384, 512}, {1536, 1024, 512, 341}, {1000, 3, 512, 2},
                        {10000, 1, 512, 1},     {513, 1, 512, 1},       {512, 512, 512, 512},   {300, 200, 300, 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(attachment_target_size(c.w, c.h, 512), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
  }
}

TEST(ResizeAndEncode, RefusesBadArgumentsInOrder) {
  const Rgb8Image ok{2, 2, std::vector<std::uint8_t>(12)};
  EXPECT_EQ(resize_and_encode_jpeg(Rgb8Image{}, 0, 85).error().text(),
            "postprocess error: max long edge must be greater than zero");
  EXPECT_EQ(resize_and_encode_jpeg(Rgb8Image{0, 5, {}}, 512, 85).error().text(),
            "postprocess error: cannot compress image with zero width or height");
  EXPECT_EQ(encode_jpeg(std::vector<std::uint8_t>(11), 2, 2, 85).error().text(),
            "postprocess error: invalid RGB buffer length 11, expected 12 for 2x2");
  EXPECT_TRUE(resize_and_encode_jpeg(ok, 512, 85).has_value());
}

// Width, height and chroma sampling of a JPEG.
struct JpegInfo {
  int w = 0, h = 0, subsamp = -1;
};
JpegInfo jpeg_info(const std::vector<std::uint8_t>& jpeg) {
  JpegInfo info;
  tjhandle h = tjInitDecompress();
  int cs = 0;
  tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &info.w, &info.h, &info.subsamp, &cs);
  tjDestroy(h);
  return info;
}

TEST(CompressAttachment, OutputsA444JpegOfTheTargetSize) {
  struct Case {
    std::string args, name;
    int w, h;
  };
  const Case cases[] = {
      {"-size 512x512 xc:red", "square.png", 512, 512},
      {"-size 1000x3 xc:blue", "strip.png", 512, 2},
      {"-size 900x600 gradient:red-blue", "gradient.tif", 512, 341},
      {"-size 700x100 xc:green", "wide.webp", 512, 73},
  };
  for (const auto& c : cases) {
    auto jpeg = compress_attachment_image(testing::make_picture(c.args, c.name));
    ASSERT_TRUE(jpeg.has_value()) << c.name << ": " << jpeg.error().text();
    const auto info = jpeg_info(*jpeg);
    EXPECT_EQ(info.w, c.w) << c.name;
    EXPECT_EQ(info.h, c.h) << c.name;
    EXPECT_EQ(info.subsamp, TJSAMP_444) << c.name;
  }
}

TEST(CompressAttachment, OrientationIsAppliedBeforeTheSizeRule) {
  auto jpeg = compress_attachment_image(testing::make_picture("-size 1024x768 xc:gray", "turned.jpg", "6"));
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error().text();
  const auto info = jpeg_info(*jpeg);
  EXPECT_EQ(info.w, 384);
  EXPECT_EQ(info.h, 512);
}

// A picture with an orientation is shrunk first and turned afterwards: the JPEG must show the
// whole picture turned and then resized, for every orientation, those that swap the axes too.
// The resizer's two passes then run in the other order, so a sample may round the other way.
TEST(CompressAttachment, TurnedPicturesMatchTheWholeTurnedPictureResized) {
  for (const std::string o : {"2", "3", "4", "5", "6", "7", "8"}) {
    const auto file = testing::make_picture("-size 700x333 gradient:red-blue -swirl 90 -quality 95",
                                            "orientation" + o + ".jpg", o);
    auto whole = decode_image(file);
    ASSERT_TRUE(whole.has_value()) << o << ": " << whole.error().text();
    EXPECT_EQ(whole->width, o < "5" ? 700u : 333u) << o;
    auto expected = resize_and_encode_jpeg(*whole, ATTACHMENT_MAX_LONG_EDGE, ATTACHMENT_JPEG_QUALITY);
    auto jpeg = compress_attachment_image(file);
    ASSERT_TRUE(expected.has_value() && jpeg.has_value()) << o;
    auto ours = decode_image(*jpeg), theirs = decode_image(*expected);
    ASSERT_TRUE(ours.has_value() && theirs.has_value()) << o;
    ASSERT_EQ(std::pair(ours->width, ours->height), std::pair(theirs->width, theirs->height)) << o;
    int most = 0;
    double sum = 0;
    for (std::size_t i = 0; i < ours->pixels.size(); ++i) {
      const int d = std::abs(int{ours->pixels[i]} - int{theirs->pixels[i]});
      most = std::max(most, d);
      sum += d;
    }
    EXPECT_LE(most, 2) << o;
    EXPECT_LE(sum / static_cast<double>(ours->pixels.size()), 0.01) << o;
  }
}

// 16-bit PNGs are shrunk a band of rows at a time while they are decoded: the JPEG must be the
// one made from the whole decoded picture, for every layout, for a height that is no multiple
// of a band, and where the band reader must step aside (interlacing, an orientation to apply).
TEST(CompressAttachment, PngsShrunkWhileDecodedMatchTheWholePictureResized) {
  struct Case {
    std::string args, name;
    std::uint32_t decoded_width;
  };
  const std::string picture = "-size 700x333 gradient:red-blue -swirl 90 -depth 16 ";
  // ImageMagick carries a JPEG's EXIF block into the PNG's eXIf chunk.
  testing::make_picture("-size 700x333 gradient:red-blue -swirl 90", "turned.jpg", "6");
  const Case cases[] = {
      {picture, "rgb16.png", 700},
      {picture + "-alpha set -channel A -evaluate set 50% +channel", "rgba16.png", 700},
      {picture + "-colorspace gray", "grey16.png", 700},
      {picture + "-alpha set -colorspace gray", "greyalpha16.png", 700},
      {picture + "-interlace PNG", "interlaced16.png", 700},
      {"'" + (testing::fixture_dir() / "turned.jpg").string() + "' -depth 16", "turned16.png", 333},
  };
  for (const auto& c : cases) {
    const auto file = testing::make_picture(c.args, c.name);
    auto whole = decode_image(file);
    ASSERT_TRUE(whole.has_value()) << c.name << ": " << whole.error().text();
    EXPECT_EQ(whole->width, c.decoded_width) << c.name;
    auto expected = resize_and_encode_jpeg(*whole, ATTACHMENT_MAX_LONG_EDGE, ATTACHMENT_JPEG_QUALITY);
    auto jpeg = compress_attachment_image(file);
    ASSERT_TRUE(expected.has_value() && jpeg.has_value()) << c.name;
    EXPECT_EQ(*jpeg, *expected) << c.name;
  }
}

TEST(Resize, KeepsAFlatColourFlat) {
  std::vector<std::uint8_t> src;
  for (int i = 0; i < 300 * 200; ++i) src.insert(src.end(), {200, 100, 50});
  auto out = resize_lanczos3_rgb8(src, 300, 200, 30, 20);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 30u * 20 * 3);
  for (std::size_t i = 0; i < out->size(); i += 3) {
    ASSERT_EQ((*out)[i], 200);
    ASSERT_EQ((*out)[i + 1], 100);
    ASSERT_EQ((*out)[i + 2], 50);
  }
  EXPECT_FALSE(resize_lanczos3_rgb8(src, 300, 199, 30, 20).has_value());
}

}  // namespace
}  // namespace avno::image
