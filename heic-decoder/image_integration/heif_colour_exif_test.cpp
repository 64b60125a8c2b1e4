// Colour given as code points and Exif orientation on real HEIC files made by heif-enc at test
// time: pixels against heif-convert, the synthesised profile through the codec layer's
// conversion to sRGB, and the orientation through the attachment decode pipeline.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "heic-decoder/hevc/x265_streams.h"
#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/lib/exif_metadata.h"
#include "heic-decoder/lib/heif_test_files.h"
#include "libs/image/decode.h"

namespace avno::heic {
namespace {

namespace t = testing;
namespace b = isobmff::testing;
using image::Picture;

// As in the program, for every test of this binary that runs the attachment decode pipeline.
[[maybe_unused]] const bool kHeifHooks =
    (image::set_heif_hook_registrar(register_heif_decoder_hooks, lookup_exif_orientation), true);

// Mean and largest difference of the RGB samples of two 8-bit pictures of the same size.
std::pair<double, int> difference(const Picture& a, std::size_t a_channels, const Picture& b, std::size_t b_channels) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.width != b.width || a.height != b.height) return {1e9, 1 << 30};
  double sum = 0;
  int most = 0;
  const std::size_t n = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      const int d = std::abs(int{a.data[i * a_channels + c]} - int{b.data[i * b_channels + c]});
      sum += d;
      most = std::max(most, d);
    }
  return {sum / static_cast<double>(n * 3), most};
}

std::string description(const image::Bytes& profile) {
  cmsHPROFILE h = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (h == nullptr) return "(unreadable)";
  char text[64] = {};
  cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
  cmsCloseProfile(h);
  return text;
}

// An RGB8 picture turned 90 degrees clockwise, as Exif orientation 6 asks.
Picture turned_clockwise(const Picture& p, std::size_t channels) {
  Picture out{image::Layout::rgb8, p.height, p.width, std::vector<std::uint8_t>(std::size_t{p.width} * p.height * 3)};
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        out.data[(std::size_t{y} * out.width + x) * 3 + c] = p.data[(std::size_t{p.height - 1 - x} * p.width + y) * channels + c];
  return out;
}

Picture decode_pipeline(const t::Buf& file) {
  auto rgb = image::decode_image(file);
  EXPECT_TRUE(rgb.has_value()) << (rgb ? "" : rgb.error().text());
  if (!rgb) return {};
  return {image::Layout::rgb8, rgb->width, rgb->height, std::move(rgb->pixels)};
}

// A big-endian TIFF block with one IFD0 entry: Orientation, SHORT, count 1.
t::Buf exif_with_orientation(std::uint16_t value) {
  return b::W{}.u32(0).str("MM").u16(42).u32(8).u16(1).u16(0x0112).u16(3).u32(1).u16(value).u16(0).u32(0);
}

class HeifColourExif : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!t::tools_available()) GTEST_SKIP() << "ImageMagick, heif-enc or heif-convert missing";
    dir_ = t::scratch_dir_for_test();
  }
  std::filesystem::path dir_;
};

TEST_F(HeifColourExif, CodePointFilesMatchReferenceAndCarryTheirProfile) {
  struct Case {
    const char* name;
    std::uint16_t primaries, transfer, matrix;
    bool full;
    const char* profile;  // its description, or none
  };
  // heif-enc codes with the matrix it is given but writes no colr of its own: the nclx colr is
  // added by re-packing. Both decoders take the colr's matrix and range; they differ only in
  // chroma upsampling and rounding, as for every lossy 4:2:0 file.
  const Case cases[] = {
      {"bt2020_pq", 9, 16, 9, true, "CICP 09/16 RGB"},
      {"bt709_limited", 1, 1, 1, false, "CICP 01/13 RGB"},
      {"bt601_full", 5, 6, 6, true, "CICP 05/13 RGB"},
      {"p3_hlg", 12, 18, 1, true, "CICP 12/18 RGB"},
      {"unspecified", 2, 2, 6, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = t::make_png(dir_, c.name, 66, 44, false, 8);
    const std::string args = "-q 70 --matrix_coefficients=" + std::to_string(c.matrix) +
                             " --colour_primaries=" + std::to_string(c.primaries) + " --transfer_characteristic=" +
                             std::to_string(c.transfer) + " --full_range_flag=" + (c.full ? "1" : "0");
    const t::Buf coded = t::read_file(t::heif_enc(png, args));
    const t::Buf file = t::repack(coded, {{b::nclx_box(c.primaries, c.transfer, c.matrix, c.full)}, {}, {}});
    const auto path = dir_ / (std::string(c.name) + "_nclx.heic");
    t::write_file(path, file);
    auto decoder = open_heif_decoder(file, ImageFamily::Heif, image::default_guardrails());
    ASSERT_TRUE(decoder.has_value()) << decoder.error().text();
    auto profile = (*decoder)->icc_profile();
    ASSERT_TRUE(profile.has_value());
    if (c.profile == nullptr) {
      EXPECT_FALSE(profile->has_value());
    } else {
      ASSERT_TRUE(profile->has_value());
      EXPECT_EQ(description(**profile), c.profile);
    }
    auto ours = (*decoder)->read_image();
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    const auto [mean, most] = difference(*ours, 4, t::heif_convert(path), 3);
    EXPECT_LE(mean, 2.0);
    EXPECT_LE(most, 48);
  }
}

// The all-unspecified colr (code 2 for primaries, transfer and matrix, with full range) says
// nothing of the samples: a stream coded as limited-range BT.709 (its parameter set says so) is
// converted as that, not as full-range BT.601. heif-convert here does apply such a colr, so the
// reference is its decode of the same stream without the colr.
TEST_F(HeifColourExif, UnspecifiedColourLeavesTheStreamsOwn) {
  const auto coded = hevc::testing::encode_x265({"bt709_limited", 64, 64, "i420", 8,
                                                 {"--ctu 16 --range limited --colorprim bt709 --transfer bt709 --colormatrix bt709"}});
  ASSERT_TRUE(coded.error.empty()) << coded.error;
  // heif-enc gives the container; the x265 stream, with its own parameter sets, replaces the data.
  const t::Buf container = t::read_file(t::heif_enc(t::make_png(dir_, "frame", 64, 64, false, 8), "-q 70"));
  const auto plain_path = dir_ / "no_colr.heic";
  t::write_file(plain_path, t::repack(container, {{}, coded.stream, {}}));
  const Picture reference = t::heif_convert(plain_path);
  // As a check of the check: the limited-range BT.709 colr given outright decodes the same.
  for (const auto& colr : {b::nclx_box(2, 2, 2, true), b::nclx_box(1, 1, 1, false)}) {
    const t::Buf file = t::repack(container, {{colr}, coded.stream, {}});
    auto decoder = open_heif_decoder(file, ImageFamily::Heif, image::default_guardrails());
    ASSERT_TRUE(decoder.has_value()) << decoder.error().text();
    auto picture = (*decoder)->read_image();
    ASSERT_TRUE(picture.has_value()) << picture.error().text();
    const auto [mean, most] = difference(*picture, 4, reference, 3);
    EXPECT_LE(mean, 2.0);
    EXPECT_LE(most, 48);
  }
  // Full-range BT.601, what the colr's code points would have meant, is far off.
  const t::Buf bt601 = t::repack(container, {{b::nclx_box(6, 6, 6, true)}, coded.stream, {}});
  auto wrong = open_heif_decoder(bt601, ImageFamily::Heif, image::default_guardrails());
  ASSERT_TRUE(wrong.has_value());
  auto wrong_picture = (*wrong)->read_image();
  ASSERT_TRUE(wrong_picture.has_value()) << wrong_picture.error().text();
  EXPECT_GT(difference(*wrong_picture, 4, reference, 3).first, 5.0);
}

TEST_F(HeifColourExif, SynthesisedProfileIsConvertedToSrgb) {
  // A flat colour coded losslessly; heif-enc codes it with the BT.601 matrix (its default), so
  // the added colr names that matrix and the decoded samples are the source's.
  const auto png = dir_ / "flat.png";
  ASSERT_TRUE(t::run("/usr/bin/convert -size 64x48 xc:'rgb(160,18,4)' PNG24:" + png.string()));
  const t::Buf coded = t::read_file(t::heif_enc(png, "-L -p chroma=444"));
  struct Case {
    const char* name;
    std::vector<t::Buf> colr;
    std::array<int, 3> expected;
    int tolerance;
  };
  // sRGB red is (0.6274, 0.0691, 0.0164) of linear light in BT.2020 primaries (BT.2087): coded
  // linearly that is (160, 18, 4), which the sRGB conversion turns back into red.
  const Case cases[] = {
      {"no colour information: taken as sRGB", {}, {160, 18, 4}, 0},
      {"sRGB code points: nothing to convert", {b::nclx_box(1, 13, 6, true)}, {160, 18, 4}, 0},
      {"BT.2020 primaries, linear", {b::nclx_box(9, 8, 6, true)}, {255, 0, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = decode_pipeline(t::repack(coded, {c.colr, {}, {}}));
    ASSERT_GE(p.data.size(), 64u * 48 * 3);  // the coded image may be padded below
    for (std::size_t i = 0; i < 64u * 48 * 3; i += 3)
      for (std::size_t ch = 0; ch < 3; ++ch)
        ASSERT_NEAR(p.data[i + ch], c.expected[ch], c.tolerance) << "pixel " << i / 3 << " channel " << ch;
  }
}

TEST_F(HeifColourExif, ExifOrientationTurnsThePictureOnce) {
  const auto png = t::make_png(dir_, "photo", 66, 44, false, 8);
  const t::Buf coded = t::read_file(t::heif_enc(png, "-L -p chroma=444 --matrix_coefficients=0"));
  // The coded image as heif-convert decodes it (it ignores Exif data).
  const auto plain_path = dir_ / "plain.heic";
  t::write_file(plain_path, t::repack(coded, {}));
  const Picture source = t::heif_convert(plain_path);

  const t::Buf oriented = t::repack(coded, {{}, {}, {}, exif_with_orientation(6)});
  const ExifOrientationInfo info = find_exif_orientation(oriented);
  EXPECT_TRUE(info.found);
  EXPECT_EQ(info.orientation, 6);
  EXPECT_FALSE(info.primary_rotated_or_mirrored);
  auto decoder = open_heif_decoder(oriented, ImageFamily::Heif, image::default_guardrails());
  ASSERT_TRUE(decoder.has_value());
  EXPECT_EQ((*decoder)->orientation().value(), 6);
  const auto [mean, most] = difference(decode_pipeline(oriented), 3, turned_clockwise(source, 3), 3);
  EXPECT_EQ(most, 0) << mean;

  // With an irot the decoder turns the pixels itself and the Exif value is not applied again:
  // the picture is what heif-convert makes of the file (which ignores Exif).
  const t::Buf both = t::repack(coded, {{t::irot_box(1)}, {}, {}, exif_with_orientation(6)});
  EXPECT_TRUE(find_exif_orientation(both).primary_rotated_or_mirrored);
  auto turned = open_heif_decoder(both, ImageFamily::Heif, image::default_guardrails());
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ((*turned)->orientation().value(), 1);
  const auto path = dir_ / "both.heic";
  t::write_file(path, both);
  const auto [mean2, most2] = difference(decode_pipeline(both), 3, t::heif_convert(path), 3);
  EXPECT_EQ(most2, 0) << mean2;

  // Orientation 1 and a value out of range change nothing.
  for (std::uint16_t v : {1, 9}) {
    const auto [m, d] = difference(decode_pipeline(t::repack(coded, {{}, {}, {}, exif_with_orientation(v)})), 3,
                                   source, 3);
    EXPECT_EQ(d, 0) << v << " " << m;
  }
}

// An Exif item payload around the TIFF block that exiftool writes for `tags`; a LONG
// Orientation needs a tag table of exiftool's in which the tag is written as int32u.
t::Buf exiftool_exif_item(const std::filesystem::path& dir, const std::string& name, const std::string& tags,
                          bool orientation_as_long = false) {
  std::string config;
  if (orientation_as_long) {
    const auto path = dir / "long-orientation.config";
    const std::string table =
        "%Image::ExifTool::UserDefined = ('Image::ExifTool::Exif::Main' => {\n"
        "  0x0112 => { Name => 'Orientation', Writable => 'int32u', WriteGroup => 'IFD0' },\n});\n1;\n";
    t::write_file(path, t::Buf(table.begin(), table.end()));
    config = "-config '" + path.string() + "' ";
  }
  const auto out = dir / (name + ".exif");
  std::filesystem::remove(out);
  EXPECT_TRUE(t::run("exiftool " + config + "-q -o '" + out.string() + "' " + tags)) << name;
  t::Buf item{0, 0, 0, 0};
  const t::Buf tiff = t::read_file(out);
  item.insert(item.end(), tiff.begin(), tiff.end());
  return item;
}

// The pipeline asks the Exif lookup of the HEIF decoder, not the decoder object: the first
// SHORT Orientation over all the primary item's Exif items counts, another type never does,
// in either byte order (a LONG 6 written little-endian starts with the two bytes of a SHORT 6).
TEST_F(HeifColourExif, OrientationFromAnyExifItemAndOnlyAsShort) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/exiftool")) << "exiftool missing (scripts/setup installs it)";
  const auto png = t::make_png(dir_, "photo", 66, 44, false, 8);
  const t::Buf coded = t::read_file(t::heif_enc(png, "-L -p chroma=444 --matrix_coefficients=0"));
  const auto plain_path = dir_ / "plain.heic";
  t::write_file(plain_path, t::repack(coded, {}));
  const Picture source = t::heif_convert(plain_path);
  for (const std::string order : {"MM", "II"}) {
    SCOPED_TRACE(order);
    const std::string in_order = " -ExifByteOrder=" + order;
    const t::Buf camera = exiftool_exif_item(dir_, "camera" + order, "-Make=Avno -Model=Test" + in_order);
    const t::Buf turned6 = exiftool_exif_item(dir_, "turned6" + order, "-Orientation#=6" + in_order);
    const t::Buf long6 = exiftool_exif_item(dir_, "long6" + order, "-Orientation#=6" + in_order, true);
    const t::Buf turned8 = exiftool_exif_item(dir_, "turned8" + order, "-Orientation#=8" + in_order);
    ASSERT_GE(long6.size(), 32u);
    ASSERT_EQ(std::string(long6.begin() + 4, long6.begin() + 6), order);

    struct Case {
      const char* name;
      t::Buf first;
      std::vector<t::Buf> later;
      std::optional<int> orientation;  // what the picture is turned by
    };
    const Case cases[] = {
        {"orientation in the second item only", camera, {turned6}, 6},
        {"LONG orientation", long6, {}, std::nullopt},
        {"LONG first, SHORT in a later item", long6, {camera, turned8}, 8},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      t::Repack how;
      how.exif = c.first;
      how.later_exif = c.later;
      const t::Buf file = t::repack(coded, how);
      const ExifOrientationInfo info = find_exif_orientation(file);
      EXPECT_EQ(info.found, c.orientation.has_value());
      if (c.orientation) {
        EXPECT_EQ(info.orientation, *c.orientation);
      }
      const Picture expected = !c.orientation        ? source
                               : *c.orientation == 6 ? turned_clockwise(source, 3)
                                                     : turned_clockwise(turned_clockwise(turned_clockwise(source, 3), 3), 3);
      const auto [mean, most] = difference(decode_pipeline(file), 3, expected, 3);
      EXPECT_EQ(most, 0) << mean;
    }
  }
}

TEST_F(HeifColourExif, ExifCopiedFromAJpegByTheEncoder) {
  const auto jpeg = dir_ / "camera.jpg";
  ASSERT_TRUE(t::run("/usr/bin/convert -size 40x24 gradient:red-blue -quality 95 " + jpeg.string()));
  if (!std::filesystem::exists("/usr/bin/exiv2")) GTEST_SKIP() << "exiv2 missing";
  ASSERT_TRUE(t::run("exiv2 -q -M'set Exif.Image.Orientation Short 8' " + jpeg.string()));
  const t::Buf file = t::read_file(t::heif_enc(jpeg, "-q 70"));
  auto tiff = primary_exif_payload(file);
  ASSERT_TRUE(tiff.has_value());
  ASSERT_GE(tiff->size(), 8u);
  EXPECT_TRUE(std::memcmp(tiff->data(), "MM", 2) == 0 || std::memcmp(tiff->data(), "II", 2) == 0);
  const ExifOrientationInfo info = find_exif_orientation(file);
  ASSERT_TRUE(info.found);
  // The pipeline applies what the file says, turning the picture only for 5..8.
  const Picture p = decode_pipeline(file);
  EXPECT_EQ(p.width, info.orientation >= 5 ? 24u : 40u);
}

}  // namespace
}  // namespace avno::heic
