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
