// Real AVIF files made by avifenc, and HEIC files with alpha made by heif-enc, at test time,
// decoded through the hook and compared with their sources and with avifdec's or heif-convert's
// decode of the same file.
#include <gtest/gtest.h>

#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "heic-decoder/lib/avif_test_files.h"
#include "heic-decoder/lib/storage_decode.h"
#include "libs/image/codec.h"
#include "libs/image/decode.h"
#include "libs/image/image_compression.h"

namespace avno::heic {
namespace {

namespace t = testing;
using image::Layout;
using image::Picture;

std::expected<Picture, image::CodecError> files_decode(const t::Buf& file, ImageFamily hint = ImageFamily::Avif,
                                                 image::DecodeGuardrails g = image::default_guardrails()) {
  auto decoder = open_heif_decoder(file, hint, std::move(g));
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->read_image();
}

// The first ispe's height set to `height` (the files here have one ispe).
t::Buf with_ispe_height(t::Buf file, std::uint32_t height) {
  const std::string_view tag = "ispe";
  for (std::size_t i = 0; i + 16 <= file.size(); ++i)
    if (std::equal(tag.begin(), tag.end(), file.begin() + static_cast<std::ptrdiff_t>(i))) {
      for (int k = 0; k < 4; ++k) file[i + 12 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
      break;
    }
  return file;
}

class AvifFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!t::avif_tools_available()) GTEST_SKIP() << "ImageMagick, avifenc or avifdec missing";
    dir_ = t::scratch_dir_for_test();
  }
  std::filesystem::path dir_;
};

TEST_F(AvifFiles, DecodeMatchesSourceAndAvifdec) {
  struct Case {
    const char* name;
    int png_depth;
    const char* args;
    int bits;           // the coded depth, at which 16-bit outputs are compared
    bool alpha;
    bool equals_source; // lossless 8-bit: the source PNG itself
    double max_mean;
    int max_diff;
  };
  // Lossless files are RGB-coded (identity matrix, 4:4:4) and must match exactly, and so must
  // monochrome ones. Lossy colour differs from avifdec (nearest chroma there too) only by
  // rounding in the YCbCr conversion: one step at most (two for limited range, whose scale
  // factors here are 1.1689 and 1.1429), and rarely.
  const Case cases[] = {
      {"lossless8", 8, "-l", 8, false, true, 0, 0},
      {"lossless8_alpha", 8, "-l", 8, true, true, 0, 0},
      {"lossless10", 16, "-l -d 10", 10, false, false, 0, 0},
      {"lossless12_alpha", 16, "-l -d 12", 12, true, false, 0, 0},
      {"lossy8_420", 8, "-y 420 --min 20 --max 20", 8, false, false, 0.2, 1},
      {"lossy8_422", 8, "-y 422 --min 20 --max 20", 8, false, false, 0.2, 1},
      {"lossy8_444_limited", 8, "-y 444 -r l --min 20 --max 20", 8, false, false, 0.5, 2},
      {"lossy8_400", 8, "-y 400 --min 20 --max 20", 8, false, false, 0, 0},
      {"lossy10_420_alpha", 16, "-y 420 -d 10 --min 20 --max 20", 10, true, false, 0.2, 1},
      {"lossy12_444", 16, "-y 444 -d 12 --min 20 --max 20", 12, false, false, 0.2, 1},
      {"lossy12_400", 16, "-y 400 -d 12 --min 20 --max 20", 12, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = t::make_png(dir_, c.name, 67, 45, c.alpha, c.png_depth);
    const auto avif = t::avif_enc(png, c.args);
    auto ours = files_decode(t::read_file(avif));
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    EXPECT_EQ(ours->layout, c.bits == 8 ? Layout::rgba8 : Layout::rgba16);
    const Picture reference = t::avif_dec(avif, std::string("-u nearest -d ") + (c.bits == 8 ? "8" : "16"));
    const t::Difference d = t::compare_rgba(*ours, reference, c.bits);
    EXPECT_LE(d.mean, c.max_mean);
    EXPECT_LE(d.max, c.max_diff);
    if (c.equals_source) {
      EXPECT_EQ(t::compare_rgba(*ours, t::magick_rgba(png, "")).max, 0);
    }
  }
}

TEST_F(AvifFiles, TransformsMatchTheTransformedSource) {
  struct Case {
    const char* name;
    const char* args;
    const char* magick;  // the same transform applied by ImageMagick
    bool misaligns_odd;  // on the odd frame a transform moves 4:2:0 chroma off its grid
  };
  // irot turns anticlockwise; imir 0 swaps top and bottom, 1 left and right; irot comes first.
  const Case cases[] = {
      {"irot1", "--irot 1", "-rotate -90", true},
      {"irot2", "--irot 2", "-rotate 180", true},
      {"irot3", "--irot 3", "-rotate 90", false},  // only an odd height misaligns a 270-degree turn
      {"imir0", "--imir 0", "-flip", true},
      {"imir1", "--imir 1", "-flop", true},
      {"irot1_imir0", "--irot 1 --imir 0", "-rotate -90 -flip", true},
      {"crop", "--crop 6,4,40,30", "-crop 40x30+6+4 +repage", false},
      {"crop_irot1", "--crop 6,4,40,30 --irot 1", "-crop 40x30+6+4 +repage -rotate -90", false},
  };
  for (const bool odd : {false, true}) {
    // Even sizes keep 4:2:0 chroma on its grid (pixels fetched directly, nearest chroma); the
    // odd width makes most rotations and mirrors go through the planes, where the picture is
    // converted with bilinear chroma.
    const std::uint32_t w = odd ? 67 : 66, h = 44;
    const auto png = t::make_png(dir_, odd ? "odd" : "even", w, h, true, 8);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (odd ? " odd" : " even"));
      const auto lossless = t::avif_enc(png, std::string("-l ") + c.args);
      auto ours = files_decode(t::read_file(lossless));
      ASSERT_TRUE(ours.has_value()) << ours.error().text();
      EXPECT_EQ(t::compare_rgba(*ours, t::magick_rgba(png, c.magick)).max, 0);
      // Lossy 4:2:0 against avifdec's untransformed decode with the same chroma upsampling,
      // transformed the same way.
      const auto lossy = t::avif_enc(png, std::string("-y 420 --min 20 --max 20 ") + c.args);
      auto ours_lossy = files_decode(t::read_file(lossy));
      ASSERT_TRUE(ours_lossy.has_value()) << ours_lossy.error().text();
      const auto untransformed = dir_ / (std::string(c.name) + (odd ? "_odd" : "_even") + ".png");
      const bool bilinear = odd && c.misaligns_odd;
      ASSERT_TRUE(t::run(std::string("/usr/bin/avifdec -u ") + (bilinear ? "bilinear " : "nearest ") + lossy.string() +
                         " " + untransformed.string()));
      const t::Difference d = t::compare_rgba(*ours_lossy, t::magick_rgba(untransformed, c.magick));
      EXPECT_LE(d.mean, 0.1);
      EXPECT_LE(d.max, bilinear ? 2 : 1);  // the two round interpolated chroma apart
    }
  }
}

TEST_F(AvifFiles, RefusalsCarryTheirTexts) {
  const auto png8 = t::make_png(dir_, "small", 64, 48, false, 8);
  const t::Buf avif8 = t::read_file(t::avif_enc(png8, "-y 420"));
  const t::Buf avif10 = t::read_file(t::avif_enc(t::make_png(dir_, "wide", 64, 48, false, 16), "-y 420 -d 10"));

  std::vector<std::uint8_t> out(64 * 48 * 4, 0xAB);
  auto narrow = decode_storage_rgba8(avif10, ImageFamily::Avif, image::default_guardrails(), std::nullopt, out);
  EXPECT_EQ(message(narrow.error()), "AVIF storage is RGBA16, not RGBA8");
  EXPECT_EQ(to_image_error(narrow.error()).kind, image::CodecError::Kind::unsupported_feature);
  std::vector<std::uint8_t> out16(64 * 48 * 8);
  EXPECT_EQ(message(decode_storage_rgba16(avif8, ImageFamily::Avif, image::default_guardrails(), std::nullopt, out16).error()),
            "AVIF storage is RGBA8, not RGBA16");
  EXPECT_EQ(message(decode_storage_rgba16(avif10, ImageFamily::Avif, image::default_guardrails(), std::nullopt,
                                          std::span(out16).first(out16.size() - 1))
                        .error()),
            "RGBA16 image adapter output has an odd byte length");
  auto short_out = decode_storage_rgba8(avif8, ImageFamily::Avif, image::default_guardrails(), std::nullopt,
                                        std::span(out).first(out.size() - 1));
  EXPECT_EQ(message(short_out.error()),
            "RGBA sample count mismatch for AVIF direct transformed RGBA8 image adapter output: got 12287, expected "
            "12288 for 64x48");
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 0xAB; }));

  auto limits = image::default_guardrails();
  limits.max_pixels = 64 * 48 - 1;
  EXPECT_EQ(files_decode(avif8, ImageFamily::Avif, limits).error().text(),
            "decoded image exceeds configured max_pixels: got 3072 pixels (64x48), max is 3071");
  limits.max_pixels = 64 * 48;
  EXPECT_TRUE(files_decode(avif8, ImageFamily::Avif, limits).has_value());
  // The declared size disagrees with the sequence header: refused before the decoder runs.
  std::vector<std::uint8_t> taller(64 * 49 * 4);
  EXPECT_EQ(message(decode_storage_rgba8(with_ispe_height(avif8, 49), ImageFamily::Avif, image::default_guardrails(),
                                         std::nullopt, taller)
                        .error()),
            "decoded AV1 frame geometry mismatch: expected 64x49, got 64x48");
  // AVIF grids are not decoded.
  const auto grid = dir_ / "grid.avif";
  const auto grid_png = t::make_png(dir_, "grid", 256, 128, false, 8);  // tiles of at least 64 pixels a side
  ASSERT_TRUE(t::run("/usr/bin/avifenc -s 8 -g 2x1 " + grid_png.string() + " " + grid.string()));
  const std::string refused = files_decode(t::read_file(grid)).error().text();
  EXPECT_NE(refused.find("has infe item_type grid, expected"), std::string::npos) << refused;
  // Half a file, and a payload cut short: failures with a text, never a crash.
  for (std::size_t keep : {avif8.size() / 2, avif8.size() - 40}) {
    t::Buf cut(avif8.begin(), avif8.begin() + static_cast<std::ptrdiff_t>(keep));
    auto r = files_decode(cut);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().text().empty());
  }
  // avifenc's sRGB code points give a synthesised profile; all-unspecified ones give none.
  auto described = open_heif_decoder(avif8, ImageFamily::Avif, image::default_guardrails());
  ASSERT_TRUE(described.has_value());
  auto icc = (*described)->icc_profile();
  ASSERT_TRUE(icc.has_value() && icc->has_value());
  EXPECT_GT((*icc)->size(), 128u);
  auto unspecified = open_heif_decoder(t::read_file(t::avif_enc(png8, "-y 420 --cicp 2/2/2")), ImageFamily::Avif,
                                       image::default_guardrails());
  ASSERT_TRUE(unspecified.has_value());
  EXPECT_FALSE((*unspecified)->icc_profile()->has_value());
  // The brands decide over the hook's hint.
  EXPECT_EQ(*detect_image_family(avif8, ImageFamily::Heif, std::nullopt), ImageFamily::Avif);
}

TEST_F(AvifFiles, HeicAlphaMatchesHeifConvert) {
  if (!t::tools_available()) GTEST_SKIP() << "heif-enc or heif-convert missing";
  struct Case {
    const char* name;
    int depth;
    const char* args;
    int bits;
    double max_mean;
    int max_diff;
    std::uint32_t width = 66;  // odd sizes make heif-enc write the image and its alpha as grids
  };
  // heif-convert upsamples chroma where this decoder takes the nearest sample: on this smooth
  // picture that stays within a few steps.
  const Case cases[] = {
      {"alpha8_lossless", 8, "-L -p chroma=444 --matrix_coefficients=0", 8, 0, 0},
      {"alpha8_420", 8, "-q 70", 8, 0.5, 8},
      {"alpha8_420_odd", 8, "-q 70", 8, 0.5, 8, 67},
      {"alpha10_lossless", 16, "-L -p chroma=444 --matrix_coefficients=0 -b 10", 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = t::make_png(dir_, c.name, c.width, c.width % 2 == 0 ? 44 : 45, true, c.depth);
    const auto heic = t::heif_enc(png, c.args);
    auto ours = files_decode(t::read_file(heic), ImageFamily::Heif);
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    const Picture reference = t::heif_convert_rgba(heic);
    const t::Difference d = t::compare_rgba(*ours, reference, c.bits);
    EXPECT_LE(d.mean, c.max_mean);
    EXPECT_LE(d.max, c.max_diff);
    // The alpha channel alone: exact for lossless files, within a step for lossy ones.
    Picture alpha_ours = *ours, alpha_ref = reference;
    const std::size_t bytes = image::bytes_per_sample(ours->layout);
    for (Picture* p : {&alpha_ours, &alpha_ref})
      for (std::size_t i = 0; i < p->data.size(); ++i)
        if ((i / bytes) % 4 != 3) p->data[i] = 0;
    EXPECT_LE(t::compare_rgba(alpha_ours, alpha_ref, c.bits).max, c.max_diff == 0 ? 0 : 1);
  }
}

// The attachment pipeline turns an AVIF by its Exif orientation, but never on top of the item's
// own irot/imir (avifdec ignores Exif, so ImageMagick's turn of the source is the reference).
TEST_F(AvifFiles, ExifOrientationTurnsThePictureOnce) {
  const auto png = t::make_png(dir_, "photo", 66, 44, false, 8);
  // A big-endian TIFF block with one IFD0 entry: Orientation (SHORT, count 1).
  auto exif_file = [&](std::uint16_t value) {
    const t::Buf tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value), 0, 0, 0, 0, 0, 0};
    const auto path = dir_ / ("exif" + std::to_string(value) + ".tiff");
    t::write_file(path, tiff);
    return path.string();
  };
  struct Case {
    const char* name;
    std::string args;
    const char* magick;
  };
  const Case cases[] = {
      {"exif6", "--exif " + exif_file(6), "-rotate 90"},
      {"exif3", "--exif " + exif_file(3), "-rotate 180"},
      {"exif8_irot1", "--exif " + exif_file(8) + " --irot 1", "-rotate -90"},  // irot wins, Exif is not applied
      {"exif1", "--exif " + exif_file(1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto avif = t::avif_enc(png, "-l " + c.args);
    auto rgb = image::decode_image(t::read_file(avif));
    ASSERT_TRUE(rgb.has_value()) << rgb.error().text();
    const Picture expected = t::magick_rgba(png, c.magick);
    ASSERT_EQ(rgb->width, expected.width);
    ASSERT_EQ(rgb->height, expected.height);
    int most = 0;
    for (std::size_t i = 0; i < std::size_t{rgb->width} * rgb->height; ++i)
      for (std::size_t ch = 0; ch < 3; ++ch)
        most = std::max(most, std::abs(int{rgb->pixels[i * 3 + ch]} - int{expected.data[i * 4 + ch]}));
    EXPECT_EQ(most, 0);
  }
}

TEST_F(AvifFiles, AttachmentJpegMatchesItsPngTwin) {
  const auto png = t::make_png(dir_, "photo", 700, 420, false, 8);
  const auto avif = t::avif_enc(png, "-y 420 --min 10 --max 10");
  auto from_avif = image::compress_attachment_image(t::read_file(avif));
  ASSERT_TRUE(from_avif.has_value()) << from_avif.error().text();
  auto from_png = image::compress_attachment_image(t::read_file(png));
  ASSERT_TRUE(from_png.has_value());
  auto a = (*image::make_jpeg_decoder(*from_avif))->read_image();
  auto b = (*image::make_jpeg_decoder(*from_png))->read_image();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->width, 512u);
  EXPECT_EQ(a->height, 307u);
  auto rgba = [](const Picture& p) {
    const std::size_t ch = image::channels(p.layout);
    Picture out{Layout::rgba8, p.width, p.height, {}};
    for (std::size_t i = 0; i + ch <= p.data.size(); i += ch)
      out.data.insert(out.data.end(), {p.data[i], p.data[i + (ch >= 3 ? 1 : 0)], p.data[i + (ch >= 3 ? 2 : 0)], 255});
    return out;
  };
  EXPECT_LE(t::compare_rgba(rgba(*a), rgba(*b)).mean, 2.0);
}

}  // namespace
}  // namespace avno::heic
