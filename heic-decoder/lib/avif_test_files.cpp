/*
 * Runs the command-line tools avifenc, avifdec, heif-convert and ImageMagick's convert to make
 * AVIF files and reference pictures, and measures how far two pictures differ. The reference
 * helpers first produce a PNG and then hand it to magick_rgba, which turns it into samples in
 * memory. Intermediate files are written beside the input under a changed extension. A tool that
 * fails is recorded as a non-fatal test failure, so the helper carries on with whatever it finds.
 */
#include "heic-decoder/lib/avif_test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <fstream>

namespace avno::heic::testing {

namespace fs = std::filesystem;

bool avif_tools_available() {
  for (const char* tool : {"/usr/bin/convert", "/usr/bin/avifenc", "/usr/bin/avifdec"})
    if (!fs::exists(tool)) return false;
  return true;
}

fs::path avif_enc(const fs::path& png, const std::string& args) {
  // The counter keeps outputs apart when one PNG is encoded several times with different
  // arguments: a.png gives a.1.avif, then a.2.avif.
  static int count = 0;
  const fs::path out = fs::path(png).replace_extension("." + std::to_string(++count) + ".avif");
  const std::string cmd = "/usr/bin/avifenc -s 8 " + args + " " + png.string() + " " + out.string();
  EXPECT_TRUE(run(cmd)) << cmd;
  return out;
}

image::Picture magick_rgba(const fs::path& png, const std::string& operations) {
  const fs::path raw = fs::path(png).replace_extension(".magick.rgba");
  const fs::path info = fs::path(png).replace_extension(".magick.txt");
  // Size and depth are asked for after the operations, because a quarter turn swaps width and
  // height.
  EXPECT_TRUE(run("/usr/bin/convert " + png.string() + " " + operations + " -format '%w %h %z' info:" + info.string()));
  std::ifstream in(info);
  std::uint32_t w = 0, h = 0, depth = 0;
  in >> w >> h >> depth;
  // The raw file has no header, so its sample width must be the depth just read and its byte order
  // is fixed here.
  EXPECT_TRUE(run("/usr/bin/convert " + png.string() + " " + operations + " -endian MSB -depth " + std::to_string(depth) +
                  " rgba:" + raw.string()));
  image::Picture p{depth == 16 ? image::Layout::rgba16 : image::Layout::rgba8, w, h, read_file(raw)};
  // Swapping each byte pair gives little-endian samples, the order in which the decoder writes
  // RGBA16.
  if (depth == 16)
    for (std::size_t i = 0; i + 1 < p.data.size(); i += 2) std::swap(p.data[i], p.data[i + 1]);  // big-endian
  return p;
}

image::Picture avif_dec(const fs::path& avif, const std::string& args) {
  const fs::path out = fs::path(avif).replace_extension(".ref.png");
  EXPECT_TRUE(run("/usr/bin/avifdec " + args + " " + avif.string() + " " + out.string())) << avif;
  return magick_rgba(out, "");
}

image::Picture heif_convert_rgba(const fs::path& heic) {
  const fs::path out = fs::path(heic).replace_extension(".refa.png");
  EXPECT_TRUE(run("/usr/bin/heif-convert --quiet " + heic.string() + " " + out.string())) << heic;
  return magick_rgba(out, "");
}

image::Picture heic_bilinear_reference(const fs::path& heic, const std::string& operations) {
  const fs::path y4m = fs::path(heic).replace_extension(".planes.y4m");
  const fs::path avif = fs::path(heic).replace_extension(".planes.avif");
  const fs::path png = fs::path(heic).replace_extension(".bilinear.png");
  EXPECT_TRUE(run("/usr/bin/heif-convert --quiet " + heic.string() + " " + y4m.string())) << heic;
  // The planes are full range, which a Y4M header does not say unless told.
  Buf planes = read_file(y4m);
  // A Y4M header is the file's first line, so the parameter goes in just before the first newline.
  const auto eol = std::find(planes.begin(), planes.end(), std::uint8_t{'\n'});
  const std::string range = " XCOLORRANGE=FULL";
  planes.insert(eol, range.begin(), range.end());
  write_file(y4m, planes);
  EXPECT_TRUE(run("/usr/bin/avifenc --min 0 --max 0 --cicp 1/13/6 " + y4m.string() + " " + avif.string()));
  EXPECT_TRUE(run("/usr/bin/avifdec -u bilinear -d 8 " + avif.string() + " " + png.string()));
  // The operations run on the finished RGB picture, after the chroma has been upsampled on its
  // original grid.
  return magick_rgba(png, operations);
}

Difference compare_rgba(const image::Picture& a, const image::Picture& b, int bits) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.layout, b.layout);
  EXPECT_EQ(image::channels(a.layout), 4u);
  // Mismatched pictures return a huge difference, so a caller's threshold fails too and the loop
  // below cannot index past the smaller buffer.
  if (a.width != b.width || a.height != b.height || a.layout != b.layout || a.data.size() != b.data.size())
    return {1e9, 1 << 30};
  const bool wide = image::bytes_per_sample(a.layout) == 2;
  // With bits = 10 the shift is 6, so 0xFFC0 and 0xFFFF both become 1023 and compare equal. 8-bit
  // samples are not shifted.
  const int shift = wide && bits > 0 ? 16 - bits : 0;
  auto at = [wide](const image::Picture& p, std::size_t i) -> int {
    if (!wide) return p.data[i];
    std::uint16_t v;
    std::memcpy(&v, p.data.data() + 2 * i, 2);
    return v;
  };
  const std::size_t n = a.data.size() / (wide ? 2 : 1);
  Difference d;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int diff = std::abs((at(a, i) >> shift) - (at(b, i) >> shift));
    sum += diff;
    d.max = std::max(d.max, diff);
  }
  d.mean = n == 0 ? 0 : sum / static_cast<double>(n);
  return d;
}

}  // namespace avno::heic::testing
