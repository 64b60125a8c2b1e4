#include "libs/image/decode.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "libs/image/image_fixture_test.h"

namespace avno::image {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(DecodeImage, UnrecognisedDataIsADecodeError) {
  for (const auto& input : {bytes(""), bytes("just some text"), bytes("\0\0\x02\0\0\0\0\0\0\0\0\0")}) {
    auto r = decode_image(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "decode error: The image format could not be determined");
  }
}

TEST(DecodeImage, HeifFamilyReachesTheHeifDecoder) {
  // A bare ftyp: HEIF and AVIF brands go to the HEIF decoder, which needs the meta box.
  const std::pair<const char*, const char*> cases[] = {
      {"heic", "decode error: required top-level meta box is missing"},
      {"mif1", "decode error: required top-level meta box is missing"},
      {"avif", "decode error: required top-level meta box is missing"},
  };
  for (const auto& [brand, text] : cases) {
    auto file = bytes(std::string("\0\0\0\x18" "ftyp", 8) + brand + std::string(12, '\0'));
    auto r = decode_image(file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode) << brand;
    EXPECT_EQ(r.error().text(), text);
  }
}

// A PNG signature, an IHDR chunk (grey 8-bit) and an empty IDAT chunk: a header only.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(v >> s));
  }
  f.insert(f.end(), {8, 0, 0, 0, 0});
  const uLong crc = crc32(0, f.data() + 12, 17);
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(crc >> s));
  f.insert(f.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
  const uLong idat = crc32(0, f.data() + f.size() - 4, 4);
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(idat >> s));
  return f;
}

TEST(DecodeImage, SizeGuardRunsBeforeDecoding) {
  auto over = decode_image(png_header(15000, 14001));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ImageProcessingError::Kind::too_large);
  EXPECT_EQ(over.error().text(), "image too large");
  // At the limit the guard passes and the missing pixel data is what fails.
  auto at = decode_image(png_header(15000, 14000));
  ASSERT_FALSE(at.has_value());
  EXPECT_EQ(at.error().kind, ImageProcessingError::Kind::decode);
}

TEST(DecodeImage, AlphaIsDroppedAndWideSamplesReduced) {
  // A transparent pixel keeps its stored colour.
  auto rgba = decode_image(testing::make_picture("-size 2x1 xc:'rgba(10,20,30,0)'", "clear.png"));
  ASSERT_TRUE(rgba.has_value()) << rgba.error().text();
  EXPECT_EQ(rgba->pixels, (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30}));
  auto deep = decode_image(testing::make_picture("-size 1x1 xc:'rgb(255,0,0)' -depth 16", "deep.png"));
  ASSERT_TRUE(deep.has_value()) << deep.error().text();
  EXPECT_EQ(deep->pixels, (std::vector<std::uint8_t>{255, 0, 0}));
  auto grey = decode_image(testing::make_picture("-size 1x1 xc:'gray(50%)' -colorspace Gray", "grey.jpg"));
  ASSERT_TRUE(grey.has_value()) << grey.error().text();
  EXPECT_EQ(grey->pixels[0], grey->pixels[1]);
  EXPECT_EQ(grey->pixels[1], grey->pixels[2]);
}

TEST(DecodeImage, OrientationTagsTurnThePicture) {
  struct Case {
    std::string name, orientation;
    std::uint32_t w, h;
  };
  const Case cases[] = {{"o6.jpg", "6", 20, 40}, {"o3.jpg", "3", 40, 20}, {"o8.jpg", "8", 20, 40}};
  for (const auto& c : cases) {
    auto r = decode_image(testing::make_picture("-size 40x20 xc:white", c.name, c.orientation));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->width, c.w) << c.name;
    EXPECT_EQ(r->height, c.h) << c.name;
  }
  auto tiff = decode_image(testing::make_picture("-size 40x20 xc:white -orient RightTop", "o6.tif"));
  ASSERT_TRUE(tiff.has_value()) << tiff.error().text();
  EXPECT_EQ(tiff->width, 20u);
  EXPECT_EQ(tiff->height, 40u);
}

}  // namespace
}  // namespace avno::image
