// Real HEIC files made by heif-enc at test time, decoded through the hook and compared with
// their sources and with heif-convert's decode of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "heic-decoder/lib/avif_test_files.h"
#include "heic-decoder/lib/heif_test_files.h"
#include "heic-decoder/lib/storage_decode.h"
#include "libs/image/codec.h"
#include "libs/image/image_compression.h"

namespace avno::heic {
namespace {

namespace t = testing;
using image::Layout;
using image::Picture;

struct Difference {
  double mean = 0;
  int max = 0;
};

std::uint32_t sample(const Picture& p, std::size_t pixel, std::size_t channel) {
  const std::size_t ch = image::channels(p.layout);
  if (channel == 3 && ch < 4) return image::bytes_per_sample(p.layout) == 2 ? 65535 : 255;
  const std::size_t i = pixel * ch + channel;
  if (image::bytes_per_sample(p.layout) == 2) {
    std::uint16_t v;
    std::memcpy(&v, p.data.data() + 2 * i, 2);
    return v;
  }
  return p.data[i];
}

// Per-sample differences of R, G, B (and A when both have it); one sample width and size.
Difference compare(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(image::bytes_per_sample(a.layout), image::bytes_per_sample(b.layout));
  if (a.width != b.width || a.height != b.height) return {1e9, 1 << 30};
  Difference d;
  double sum = 0;
  const std::size_t n = std::size_t{a.width} * a.height;
  const std::size_t channels = std::min(image::channels(a.layout), image::channels(b.layout));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < channels; ++c) {
      const int diff = std::abs(static_cast<int>(sample(a, i, c)) - static_cast<int>(sample(b, i, c)));
      sum += diff;
      d.max = std::max(d.max, diff);
    }
  d.mean = sum / static_cast<double>(n * channels);
  return d;
}

// 16-bit samples of 10-bit content at their 10 bits: heif-convert widens by shifting, this
// decoder by repeating the top bits, which differ only below bit 6.
Picture to_10bit(const Picture& p) {
  if (image::bytes_per_sample(p.layout) == 1) return p;
  Picture out = p;
  for (std::size_t i = 0; i + 1 < out.data.size(); i += 2) {
    std::uint16_t v;
    std::memcpy(&v, out.data.data() + i, 2);
    v = static_cast<std::uint16_t>(v >> 6);
    std::memcpy(out.data.data() + i, &v, 2);
  }
  return out;
}

std::expected<Picture, image::CodecError> decode(const t::Buf& heic, image::DecodeGuardrails g = image::default_guardrails()) {
  auto decoder = open_heif_decoder(heic, ImageFamily::Heif, std::move(g));
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->read_image();
}

class HeifFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!t::tools_available()) GTEST_SKIP() << "ImageMagick, heif-enc or heif-convert missing";
    dir_ = t::scratch_dir_for_test();
  }
  std::filesystem::path dir_;
};

TEST_F(HeifFiles, DecodeMatchesSourceAndReference) {
  struct Case {
    const char* name;
    int depth;
    const char* args;
    bool lossless;  // RGB-coded lossless: equal to heif-convert
    double max_mean;
    int max_diff;
    bool alpha = false;  // colour only here; the alpha channel is compared with heif-convert elsewhere
  };
  // Lossy files differ from heif-convert only in how chroma is upsampled (nearest here) and
  // in rounding: the mean stays well below one step, single samples may differ more.
  const Case cases[] = {
      {"lossless8", 8, "-L -p chroma=444 --matrix_coefficients=0", true, 0, 0},
      {"lossless10", 16, "-L -p chroma=444 --matrix_coefficients=0 -b 10", true, 0, 0},
      {"lossy8_420", 8, "-q 70", false, 2.0, 48},
      {"lossy8_444", 8, "-q 70 -p chroma=444", false, 1.0, 4},
      {"lossy10_420", 16, "-q 70 -b 10", false, 8.0, 192},  // 10-bit units
      {"lossy10_444", 16, "-q 70 -b 10 -p chroma=444", false, 4.0, 16},
      {"alpha8_420", 8, "-q 70", false, 2.0, 48, true},
      {"alpha10_444", 16, "-L -p chroma=444 --matrix_coefficients=0 -b 10", true, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = t::make_png(dir_, c.name, 67, 45, c.alpha, c.depth);
    const auto heic = t::heif_enc(png, c.args);
    auto ours = decode(t::read_file(heic));
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    EXPECT_EQ(ours->layout, c.depth == 8 ? Layout::rgba8 : Layout::rgba16);
    const Picture reference = t::heif_convert(heic);
    const Difference d = compare(to_10bit(*ours), to_10bit(reference));
    EXPECT_LE(d.mean, c.max_mean);
    EXPECT_LE(d.max, c.max_diff);
  }
}

// heif-enc pads a picture with a side below 64 into a one-tile grid larger than the picture.
TEST_F(HeifFiles, SmallPicturesInPaddedOneTileGridsMatchReference) {
  for (const auto& [w, h] : {std::pair{40, 24}, std::pair{24, 40}, std::pair{17, 9}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const auto png = t::make_png(dir_, "small" + std::to_string(w), w, h, false, 8);
    const auto heic = t::heif_enc(png, "-q 70");
    auto ours = decode(t::read_file(heic));
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    const Difference d = compare(to_10bit(*ours), to_10bit(t::heif_convert(heic)));
    EXPECT_LE(d.mean, 2.0);
  }
}

TEST_F(HeifFiles, TransformsMatchReference) {
  // Even sizes: heif-enc stores odd ones as a one-tile grid, which the re-packing does not copy.
  // The re-packed coded image is heif-enc's 66x64 tile, the height padded.
  const auto png = t::make_png(dir_, "rgb", 66, 44, false, 8);
  const t::Buf lossless = t::read_file(t::heif_enc(png, "-L -p chroma=444 --matrix_coefficients=0"));
  const t::Buf lossy = t::read_file(t::heif_enc(t::make_png(dir_, "yuv", 66, 44, false, 8), "-q 70"));
  // The coded image the cases carry, without transforms: the bilinear reference's source.
  const auto lossy_plain = dir_ / "plain_y.heic";
  t::write_file(lossy_plain, t::repack(lossy, {}));
  struct Case {
    const char* name;
    std::vector<t::Buf> boxes;
    // A crop at an odd column moves 4:2:0 chroma off its grid: the lossy picture is then
    // converted with bilinear chroma and compared with a bilinear decode, transformed by
    // ImageMagick the same way.
    const char* bilinear_magick = nullptr;
  };
  const Case cases[] = {
      {"irot90", {t::irot_box(1)}},
      {"irot180", {t::irot_box(2)}},
      {"irot270", {t::irot_box(3)}},
      {"imir0", {t::imir_box(0)}},
      {"imir1", {t::imir_box(1)}},
      {"clap", {t::clap_box({41, 1, 30, 1, -3, 1, 2, 1})}, "-crop 41x30+9+19 +repage"},
      {"clap_then_irot", {t::clap_box({40, 1, 31, 1, 0, 1, 0, 1}), t::irot_box(1)}, "-crop 40x31+13+17 +repage -rotate -90"},
      {"irot_then_imir", {t::irot_box(3), t::imir_box(0)}},
  };
  for (const Case& c : cases)
    for (const auto* source : {&lossless, &lossy}) {
      SCOPED_TRACE(std::string(c.name) + (source == &lossless ? " lossless" : " lossy"));
      const t::Buf file = t::repack(*source, {c.boxes, {}, {}});
      const auto path = dir_ / (std::string(c.name) + (source == &lossless ? "_l.heic" : "_y.heic"));
      t::write_file(path, file);
      auto ours = decode(file);
      ASSERT_TRUE(ours.has_value()) << ours.error().text();
      if (source == &lossy && c.bilinear_magick != nullptr) {
        const Difference d = compare(*ours, t::heic_bilinear_reference(lossy_plain, c.bilinear_magick));
        EXPECT_LE(d.max, 1);
        EXPECT_LE(d.mean, 0.1);
        continue;
      }
      const Difference d = compare(*ours, t::heif_convert(path));
      EXPECT_LE(d.max, source == &lossless ? 0 : 48);
      EXPECT_LE(d.mean, source == &lossless ? 0 : 2.0);
    }
}

TEST_F(HeifFiles, RefusalsCarryTheirTexts) {
  const auto png8 = t::make_png(dir_, "small", 66, 44, false, 8);
  const t::Buf heic = t::read_file(t::heif_enc(png8, "-q 70"));
  const t::Buf heic10 = t::read_file(t::heif_enc(t::make_png(dir_, "wide", 66, 44, false, 16), "-q 70 -b 10"));

  auto limits = image::default_guardrails();
  limits.max_pixels = 66 * 44 - 1;
  EXPECT_EQ(decode(heic, limits).error().text(),
            "decoded image exceeds configured max_pixels: got 2904 pixels (66x44), max is 2903");
  limits = image::default_guardrails();
  limits.max_input_bytes = heic.size() - 1;
  EXPECT_EQ(decode(heic, limits).error().text(), "input exceeds configured max_input_bytes: got " +
                                                     std::to_string(heic.size()) + " bytes, max is " +
                                                     std::to_string(heic.size() - 1));

  // heif-enc writes these files as one-tile grids, which have their own storage and size texts.
  std::vector<std::uint8_t> out(66 * 44 * 4, 0xAB);
  auto wrong = decode_storage_rgba8(heic10, ImageFamily::Heif, image::default_guardrails(), std::nullopt, out);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(std::holds_alternative<Unsupported>(wrong.error().v));
  EXPECT_EQ(message(wrong.error()), "HEIC grid storage is RGBA16, not RGBA8");
  EXPECT_EQ(to_image_error(wrong.error()).kind, image::CodecError::Kind::unsupported_feature);
  auto short_out = decode_storage_rgba8(heic, ImageFamily::Heif, image::default_guardrails(), std::nullopt,
                                        std::span(out).first(out.size() - 1));
  EXPECT_EQ(message(short_out.error()),
            "RGBA sample count mismatch for HEIC grid RGBA8 image adapter output: got 11615, expected 11616 for 66x44");
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 0xAB; }));

  // A payload whose last unit claims more bytes than there are fails before decoding.
  t::Buf payload = t::primary_payload(heic);
  t::Buf cut = payload;
  cut.resize(payload.size() - 10);
  EXPECT_EQ(decode(t::repack(heic, {{}, cut, {}})).error().text(),
            "truncated HEVC NAL unit at payload offset 4: declared " + std::to_string(payload.size() - 4) +
                " bytes, have " + std::to_string(payload.size() - 14));
  // A stream of parameter sets and an SEI only.
  EXPECT_EQ(decode(t::repack(heic, {{}, t::Buf{0, 0, 0, 3, 0x4E, 0x01, 0x05}, {}})).error().text(),
            "length-prefixed HEVC stream does not contain a VCL NAL unit");
  // Coded data that is not HEVC.
  t::Buf garbage{0, 0, 0, 12, 0x26, 0x01};
  garbage.insert(garbage.end(), 10, 0xFF);
  const std::string backend = decode(t::repack(heic, {{}, garbage, {}})).error().text();
  EXPECT_EQ(backend.rfind("built-in HEVC backend failed to decode frame: ", 0), 0u) << backend;
  // An aperture wider than the image clamps to the image.
  auto odd = open_heif_decoder(t::repack(heic, {{t::clap_box({200, 1, 44, 1, 0, 1, 0, 1})}, {}, {}}), ImageFamily::Heif,
                               image::default_guardrails());
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ((*odd)->dimensions(), (std::pair<std::uint32_t, std::uint32_t>{66, 44}));
  // Half a file: the item's extent runs past the end.
  t::Buf half(heic.begin(), heic.begin() + static_cast<std::ptrdiff_t>(heic.size() / 2));
  auto truncated = decode(half);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().kind, image::CodecError::Kind::decoding);
  EXPECT_FALSE(truncated.error().text().empty());
}

TEST_F(HeifFiles, AttachmentJpegMatchesItsPngTwin) {
  const auto png = t::make_png(dir_, "photo", 700, 420, false, 8);
  const auto heic = t::heif_enc(png, "-q 90");
  auto from_heic = image::compress_attachment_image(t::read_file(heic));
  ASSERT_TRUE(from_heic.has_value()) << from_heic.error().text();
  auto from_png = image::compress_attachment_image(t::read_file(png));
  ASSERT_TRUE(from_png.has_value());
  auto a = (*image::make_jpeg_decoder(*from_heic))->read_image();
  auto b = (*image::make_jpeg_decoder(*from_png))->read_image();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->width, 512u);
  EXPECT_EQ(a->height, 307u);
  const Difference d = compare(*a, *b);
  EXPECT_LE(d.mean, 2.0);
}

TEST(HeifHooks, RegistrationAndRouting) {
  image::CodecRegistry registry;
  EXPECT_EQ(register_heif_decoder_hooks(registry, image::default_guardrails()), (std::array{true, true, true}));
  EXPECT_EQ(register_heif_decoder_hooks(registry, image::default_guardrails()), (std::array{false, false, false}));
  auto head = [](std::string brand) {
    const std::string f = "\x09\x09\x09\x09" "ftyp" + brand + std::string(4, '\0');
    return std::vector<std::uint8_t>(f.begin(), f.end());
  };
  EXPECT_EQ(registry.detect(head("heic")), image::Detected(std::string("heif")));
  EXPECT_EQ(registry.detect(head("mif1")), image::Detected(std::string("heif")));
  EXPECT_EQ(registry.detect(head("avis")), image::Detected(std::string("avif")));
  EXPECT_NE(registry.detect(head("xxxx")), image::Detected(std::string("heif")));
}

TEST(HeifHooks, FamilyAndErrorConversion) {
  // An ftyp naming no family and no hint: the family cannot be told.
  const std::vector<std::uint8_t> plain{0, 0, 0, 16, 'f', 't', 'y', 'p', 'x', 'x', 'x', 'x', 0, 0, 0, 0};
  EXPECT_EQ(message(detect_image_family(plain, std::nullopt, std::nullopt).error()),
            "Unsupported HEIF/AVIF file type: could not infer image family from ftyp brands");
  EXPECT_EQ(*detect_image_family(plain, ImageFamily::Heif, std::nullopt), ImageFamily::Heif);
  std::vector<std::uint8_t> mixed{0, 0, 0, 20, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0, 'a', 'v', 'i', 'f'};
  EXPECT_EQ(*detect_image_family(mixed, ImageFamily::Heif, std::nullopt), ImageFamily::Avif);
  mixed.push_back(0);  // not a multiple of 4: the brands are not read
  mixed[3] = 21;
  EXPECT_EQ(*detect_image_family(mixed, ImageFamily::Heif, std::nullopt), ImageFamily::Heif);
  EXPECT_EQ(message(detect_image_family(plain, ImageFamily::Heif, 15).error()),
            "input exceeds configured max_input_bytes: got 16 bytes, max is 15");
  const auto guard = to_image_error(lift(GuardrailError{PixelCountExceeded{20000, 20000, 400000000, 256000000}}));
  EXPECT_EQ(guard.kind, image::CodecError::Kind::decoding);
  EXPECT_EQ(guard.text(), "decoded image exceeds configured max_pixels: got 400000000 pixels (20000x20000), max is 256000000");
  // The codec error keeps the decoder's error, not only its text.
  ASSERT_NE(guard.cause, nullptr);
  EXPECT_EQ(guard.cause->message(), guard.detail);
  EXPECT_EQ(guard.cause->debug(),
            "Guardrail(PixelCountExceeded { width: 20000, height: 20000, actual_pixels: 400000000, max_pixels: 256000000 })");
  const auto unsupported = to_image_error(HeifDecodeError{Unsupported{"HEIC storage is RGBA16, not RGBA8"}});
  EXPECT_EQ(unsupported.kind, image::CodecError::Kind::unsupported_feature);
  EXPECT_EQ(unsupported.cause->debug(), "Unsupported(\"HEIC storage is RGBA16, not RGBA8\")");
}

}  // namespace
}  // namespace avno::heic
