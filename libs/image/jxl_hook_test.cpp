/*
 * Runs the JPEG XL hook on files that the convert and cjxl command-line tools make at test time.
 * The tests cover registration, the choice of layout with pixels compared to djxl's, the limits,
 * and cut files. They go through open_jxl_decoder and then read_image, since a limit or a cut can
 * show at either stage.
 */
#include "libs/image/jxl_hook.h"

#include <cstring>

#include <gtest/gtest.h>

#include "libs/image/image_fixture_test.h"

namespace avno::image {
namespace {

using testing::fixture_dir;
using testing::read_all;

// A JPEG XL file made by cjxl from an ImageMagick picture.
std::vector<std::uint8_t> make_jxl(const std::string& picture, const std::string& name, const std::string& options = "-d 0") {
  // `name` becomes the file name in the shared fixture directory, so each caller needs its own;
  // the layout test also finds the .jxl again by it. The default option, -d 0, is lossless, which
  // lets pixels be compared exactly.
  const auto png = fixture_dir() / (name + ".png"), jxl = fixture_dir() / (name + ".jxl");
  const std::string cmd = "/usr/bin/convert " + picture + " '" + png.string() + "' && cjxl --quiet '" + png.string() +
                          "' '" + jxl.string() + "' " + options + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_all(jxl);
}

// The second registration must report false, as the name is taken. `other` differs from the bare
// codestream signature only in its second byte, so detection has to match both bytes.
TEST(JxlHook, RegistersOnceWithBothSignatures) {
  CodecRegistry registry;
  EXPECT_TRUE(register_jxl_decoder_hook(registry, default_guardrails()));
  EXPECT_FALSE(register_jxl_decoder_hook(registry, default_guardrails()));
  const std::vector<std::uint8_t> bare = {0xFF, 0x0A, 0, 0}, other = {0xFF, 0x0B, 0, 0};
  const std::vector<std::uint8_t> box = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  EXPECT_EQ(registry.detect(bare), Detected(std::string("jxl")));
  EXPECT_EQ(registry.detect(box), Detected(std::string("jxl")));
  EXPECT_EQ(registry.detect(other), Detected(std::monostate{}));
}

// Each picture leads to a different mix of channels and depth. The last one has 16-bit samples but
// must still give rgb8, because needs_16bit_output accepts the sRGB curve in 8 bits.
TEST(JxlHook, ChoosesTheLayoutAndMatchesDjxl) {
  struct Case {
    std::string picture, name;
    Layout layout;
  };
  const Case cases[] = {
      {"-size 8x6 gradient:black-white -colorspace Gray -depth 8", "grey", Layout::l8},
      {"rose: -depth 8", "rgb", Layout::rgb8},
      {"rose: -alpha on -depth 8", "rgba", Layout::rgba8},
      // 16-bit samples on the sRGB curve need no more than 8 bits.
      {"rose: -depth 16 -define png:bit-depth=16", "rgb16", Layout::rgb8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = make_jxl(c.picture, c.name);
    auto d = open_jxl_decoder(file, default_guardrails());
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ((*d)->layout(), c.layout);
    // The library has already turned the pixels, so reporting an orientation as well would make a
    // caller turn them twice.
    EXPECT_FALSE((*d)->orientation()->has_value());
    auto p = (*d)->read_image();
    ASSERT_TRUE(p.has_value()) << p.error().text();
    if (c.name == "rgb16") continue;  // djxl labels its 8-bit rewrite of 16-bit sources wrongly
    // djxl's pixels as 8-bit PGM, PPM or PAM, read back through the PNM decoder.
    const auto ref = fixture_dir() / (c.name + (c.layout == Layout::l8 ? ".pgm" : c.layout == Layout::rgb8 ? ".ppm" : ".pam"));
    // djxl picks its output format from the extension: PGM for grey, PPM for RGB, and PAM where
    // there is alpha.
    ASSERT_EQ(std::system(("djxl '" + (fixture_dir() / (c.name + ".jxl")).string() + "' '" + ref.string() +
                           "' --bits_per_sample=8 >/dev/null 2>&1").c_str()), 0);
    const auto ref_bytes = read_all(ref);
    auto pnm = CodecRegistry::global().create(ref_bytes, CodecRegistry::global().detect(ref_bytes));
    ASSERT_TRUE(pnm.has_value()) << pnm.error().text();
    auto ref_picture = (*pnm)->read_image();
    ASSERT_TRUE(ref_picture.has_value());
    std::vector<std::uint8_t> ref8;
    // Brings the reference to 8 bits whatever depth the PNM decoder returned. Adding 32767 before
    // dividing rounds to nearest: 32768 gives (8355840 + 32767) / 65535 = 128.
    for (std::size_t i = 0; i < ref_picture->data.size(); i += bytes_per_sample(ref_picture->layout)) {
      std::uint16_t v = ref_picture->data[i];
      if (bytes_per_sample(ref_picture->layout) == 2) std::memcpy(&v, &ref_picture->data[i], 2), v = static_cast<std::uint16_t>((v * 255u + 32767u) / 65535u);
      ref8.push_back(static_cast<std::uint8_t>(v));
    }
    EXPECT_EQ(p->data, ref8);
  }
}

// The library's working memory counts only what it allocates through its memory manager.
TEST(JxlHook, InputLimitTimeBudgetAndMemoryBudget) {
  const auto file = make_jxl("rose:", "limits");
  DecodeGuardrails g = default_guardrails();
  // A limit equal to the file's size passes and one byte less is refused, which pins the
  // comparison as strictly greater.
  g.max_input_bytes = file.size();
  EXPECT_TRUE(open_jxl_decoder(file, g).has_value());
  g.max_input_bytes = file.size() - 1;
  auto over = open_jxl_decoder(file, g);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, CodecError::Kind::insufficient_memory);
  auto unlimited = open_jxl_decoder(file, DecodeGuardrails{});
  ASSERT_TRUE(unlimited.has_value()) << "absent limits enforce nothing";
  EXPECT_TRUE((*unlimited)->read_image().has_value());

  // A clock that jumps past the deadline after the first read.
  int calls = 0;
  // The first call, in open_jxl_decoder, reads 0 s and puts the deadline at 60 s. Later calls read
  // 61 s, so the next feed refuses to go on. The test accepts that error from the open or from
  // read_image.
  auto clock = [&] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(calls++ == 0 ? 0 : 61); };
  auto late = open_jxl_decoder(file, default_guardrails(), clock);
  if (late) {
    auto p = (*late)->read_image();
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind, CodecError::Kind::insufficient_memory);
  } else {
    EXPECT_EQ(late.error().kind, CodecError::Kind::insufficient_memory);
  }

  // 64 bytes cannot hold even the decoder's own state, so creating it fails and the open reports
  // the memory limit. For users of the image layer that kind becomes too_large, not a decode
  // error.
  auto tiny = open_jxl_decoder(file, default_guardrails(), std::chrono::steady_clock::now, 64);
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error().kind, CodecError::Kind::insufficient_memory);
  EXPECT_EQ(from_codec_error(tiny.error()).kind, ImageProcessingError::Kind::too_large);
}

// Six bytes end inside the header, so the open itself fails. Half the file still holds the header
// and colour encoding, so the open succeeds and the missing data shows only in read_image. Both
// must give the same text, as both reach the end of the input in run.
TEST(JxlHook, CutFilesAreTruncated) {
  const auto file = make_jxl("-size 300x200 plasma:fractal -seed 3", "cut", "-d 1");
  auto header = open_jxl_decoder(std::span(file).first(6), default_guardrails());
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error().text(), "jxl: truncated JPEG XL image");
  auto pixels = open_jxl_decoder(std::span(file).first(file.size() / 2), default_guardrails());
  ASSERT_TRUE(pixels.has_value()) << pixels.error().text();
  auto p = (*pixels)->read_image();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "jxl: truncated JPEG XL image");
}

}  // namespace
}  // namespace avno::image
