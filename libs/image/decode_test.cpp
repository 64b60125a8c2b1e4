#include "libs/image/decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "libs/image/image_fixture_test.h"

namespace avno::image {
namespace {

// As in the program: HEIF files reach the codec layer through the HEIF decoder's hooks (for
// every test of this binary, before any of them decodes).
[[maybe_unused]] const bool kHeifHooks =
    (set_heif_hook_registrar(heic::register_heif_decoder_hooks, heic::lookup_exif_orientation), true);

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

// A photo cut short (a broken download, a half-copied file) must not reach the model as a
// partly grey picture; stray bytes before a marker lose nothing and the photo still decodes.
TEST(DecodeImage, TruncatedJpegsAreRefusedAndHarmlessWarningsDecode) {
  for (const char* interlace : {"None", "JPEG"}) {
    const std::string name = std::string("rose-") + interlace + ".jpg";
    testing::make_picture(std::string("rose: -resize 400% -quality 90 -interlace ") + interlace, name);
    const auto path = testing::fixture_dir() / name;
    const std::string tag = "exiftool -q -overwrite_original -Make=Avno '-ThumbnailImage<=" + path.string() + "' '" +
                            path.string() + "'";
    ASSERT_EQ(std::system(tag.c_str()), 0) << tag;
    const auto photo = testing::read_all(path);
    ASSERT_GT(photo.size(), 20000u) << name;
    auto whole = decode_image(photo);
    ASSERT_TRUE(whole.has_value()) << name << ": " << whole.error().text();
    // Cut inside the headers (exiftool's Exif block with its thumbnail comes first) and in the
    // picture data.
    for (const double part : {0.05, 0.3, 0.6, 0.9}) {
      const std::vector<std::uint8_t> cut(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() * part));
      auto r = decode_image(cut);
      ASSERT_FALSE(r.has_value()) << name << " cut at " << part;
      EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode);
      EXPECT_EQ(r.error().text(),
                "decode error: JPEG: the file is cut short or damaged, so part of the picture is missing (Premature end "
                "of JPEG file)")
          << name << " cut at " << part;
    }
    // Bytes between the last scan and the end marker.
    ASSERT_EQ(photo[photo.size() - 2], 0xFF);
    ASSERT_EQ(photo[photo.size() - 1], 0xD9);
    std::vector<std::uint8_t> padded(photo.begin(), photo.end() - 2);
    padded.insert(padded.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
    auto r = decode_image(padded);
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error().text();
    EXPECT_EQ(r->pixels, whole->pixels) << name;
  }
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// One RGB row of 256 pixels, R rising, G falling, B scattered, at 8 bits or as its 16-bit twin
// (every sample times 257, so both store the same values), with one colour chunk or none.
std::vector<std::uint8_t> twin_png(int depth, const char* chunk, const std::vector<std::uint8_t>& chunk_data) {
  std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, 256);
  put_be32(ihdr, 1);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), 2, 0, 0, 0});
  put_chunk(f, "IHDR", ihdr);
  if (chunk != nullptr) put_chunk(f, chunk, chunk_data);
  std::vector<std::uint8_t> row = {0};  // filter: none
  for (int x = 0; x < 256; ++x)
    for (int v : {x, 255 - x, (x * 7) % 256})
      for (int i = 0; i < depth / 8; ++i) row.push_back(static_cast<std::uint8_t>(v));
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(row.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress(packed.data(), &size, row.data(), static_cast<uLong>(row.size())), Z_OK);
  packed.resize(size);
  put_chunk(f, "IDAT", packed);
  put_chunk(f, "IEND", {});
  return f;
}

// The samples of one picture map to light by its gAMA or sRGB chunk whatever its depth: both
// twins decode alike, a linear-light gAMA brightens both, and sRGB samples (an sRGB chunk, a
// gAMA of 1/2.2, or neither chunk) stay as stored.
TEST(DecodeImage, PngTwinsAtEightAndSixteenBitsDecodeAlike) {
  struct Case {
    const char* name;
    const char* chunk;
    std::vector<std::uint8_t> data;
    bool as_stored;
  };
  const Case cases[] = {
      {"gAMA 1.0 (linear light)", "gAMA", {0, 0x01, 0x86, 0xA0}, false},
      {"gAMA 0.45455", "gAMA", {0, 0, 0xB1, 0x8F}, true},
      {"sRGB chunk", "sRGB", {0}, true},
      {"no chunk", nullptr, {}, true},
  };
  for (const Case& c : cases) {
    auto eight = decode_image(twin_png(8, c.chunk, c.data));
    auto sixteen = decode_image(twin_png(16, c.chunk, c.data));
    ASSERT_TRUE(eight.has_value()) << c.name << ": " << eight.error().text();
    ASSERT_TRUE(sixteen.has_value()) << c.name << ": " << sixteen.error().text();
    ASSERT_EQ(eight->pixels.size(), 256u * 3);
    ASSERT_EQ(sixteen->pixels.size(), 256u * 3);
    int most = 0;
    for (std::size_t i = 0; i < eight->pixels.size(); ++i)
      most = std::max(most, std::abs(int{eight->pixels[i]} - int{sixteen->pixels[i]}));
    EXPECT_LE(most, 1) << c.name;
    // Red of the pixel at x = 128: a 50 % sample.
    const int half = sixteen->pixels[128 * 3];
    if (c.as_stored) {
      EXPECT_EQ(half, 128) << c.name;
      EXPECT_EQ(eight->pixels[128 * 3], 128) << c.name;
    } else {
      EXPECT_NEAR(half, 187, 2) << c.name;
    }
  }
}

// ImageMagick copies a JPEG's EXIF block into a PNG eXIf chunk and a WebP EXIF chunk as it
// converts, without turning the pixels: the chunk's orientation must turn them here.
TEST(DecodeImage, OrientationFromPngAndWebpExifChunks) {
  struct Case {
    std::string orientation;
    std::uint32_t w, h;
    std::uint32_t red_x, red_y;  // where the marked top-left corner ends up
  };
  const Case cases[] = {{"6", 20, 40, 17, 2}, {"3", 40, 20, 37, 17}, {"8", 20, 40, 2, 37}, {"2", 40, 20, 37, 2}};
  for (const auto& c : cases) {
    const std::string source = "marked" + c.orientation + ".jpg";
    testing::make_picture("-size 40x20 xc:white -fill red -draw 'rectangle 0,0 9,4' -quality 100", source, c.orientation);
    for (const std::string ext : {"png", "webp"}) {
      const std::string name = "marked" + c.orientation + "." + ext;
      auto r = decode_image(testing::make_picture("'" + (testing::fixture_dir() / source).string() +
                                                      "' -define webp:lossless=true", name));
      ASSERT_TRUE(r.has_value()) << name << ": " << r.error().text();
      EXPECT_EQ(r->width, c.w) << name;
      EXPECT_EQ(r->height, c.h) << name;
      if (r->width != c.w || r->height != c.h) continue;
      const std::uint8_t* px = r->pixels.data() + (std::size_t{c.red_y} * r->width + c.red_x) * 3;
      EXPECT_GT(px[0], 200) << name;
      EXPECT_LT(px[1], 80) << name;
      const std::uint8_t* other = r->pixels.data() + (std::size_t{r->height / 2} * r->width + r->width / 2) * 3;
      EXPECT_GT(other[1], 200) << name;
    }
  }
}

}  // namespace
}  // namespace avno::image
