// Every built-in format against an outside decoder: each file is made at test time (by
// ImageMagick, or by the format's library or a small writer here where ImageMagick cannot
// write it), compressed to the attachment JPEG, and compared with the oracle's resize of the
// same file. Corrupt and hostile files of each format must fail cleanly.
#include <ImfRgbaFile.h>
#include <lcms2.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "libs/image/decode.h"
#include "libs/image/image_compression.h"
#include "libs/image/image_fixture_test.h"

namespace avno::image {
namespace {

using testing::fixture_dir;
using testing::read_all;

constexpr std::uint32_t kEdge = 32;  // the attachment's long edge in these tests

std::vector<std::uint8_t> run_capture(const std::string& cmd) {
  std::vector<std::uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

// The test picture: ImageMagick's rose, 70×46, with an alpha ramp where `alpha` is set.
std::vector<std::uint8_t> source_rgba(std::uint32_t& w, std::uint32_t& h) {
  w = 70, h = 46;
  return run_capture("/usr/bin/convert rose: -depth 8 rgba:- 2>/dev/null");
}

void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

std::vector<std::uint8_t> farbfeld_of(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> f = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  be32(f, w), be32(f, h);
  for (std::uint8_t v : rgba) f.push_back(v), f.push_back(v);
  return f;
}

// A QOI writer using every operation kind, so the reader's ops are all exercised.
std::vector<std::uint8_t> qoi_of(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> f = {'q', 'o', 'i', 'f'};
  be32(f, w), be32(f, h);
  f.push_back(4), f.push_back(0);
  std::uint8_t index[64][4] = {}, prev[4] = {0, 0, 0, 255};
  int run = 0;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* px = &rgba[i * 4];
    if (std::memcmp(px, prev, 4) == 0) {
      if (++run == 62 || i + 1 == n) f.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1))), run = 0;
      continue;
    }
    if (run > 0) f.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1))), run = 0;
    const int hash = (px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64;
    if (std::memcmp(index[hash], px, 4) == 0) {
      f.push_back(static_cast<std::uint8_t>(hash));
    } else if (px[3] != prev[3]) {
      f.insert(f.end(), {0xFF, px[0], px[1], px[2], px[3]});
    } else {
      const int dr = static_cast<std::int8_t>(px[0] - prev[0]), dg = static_cast<std::int8_t>(px[1] - prev[1]),
                db = static_cast<std::int8_t>(px[2] - prev[2]);
      if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
        f.push_back(static_cast<std::uint8_t>(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
      } else if (dg >= -32 && dg <= 31 && dr - dg >= -8 && dr - dg <= 7 && db - dg >= -8 && db - dg <= 7) {
        f.push_back(static_cast<std::uint8_t>(0x80 | (dg + 32)));
        f.push_back(static_cast<std::uint8_t>((dr - dg + 8) << 4 | (db - dg + 8)));
      } else {
        f.insert(f.end(), {0xFE, px[0], px[1], px[2]});
      }
    }
    std::memcpy(index[hash], px, 4);
    std::memcpy(prev, px, 4);
  }
  f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return f;
}

std::vector<std::uint8_t> exr_of(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < px.size(); ++i) {
    px[i] = Imf::Rgba(rgba[i * 4] / 255.0f, rgba[i * 4 + 1] / 255.0f, rgba[i * 4 + 2] / 255.0f, 1.0f);
  }
  const auto path = fixture_dir() / "rose.exr";
  {
    Imf::RgbaOutputFile out(path.c_str(), static_cast<int>(w), static_cast<int>(h), Imf::WRITE_RGB);
    out.setFrameBuffer(px.data(), 1, w);
    out.writePixels(static_cast<int>(h));
  }
  return read_all(path);
}

// Two frames; the second (inverted) must never show.
std::vector<std::uint8_t> animated_webp_of(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(static_cast<int>(w), static_cast<int>(h), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  std::vector<std::uint8_t> second = rgba;
  for (std::size_t i = 0; i < second.size(); ++i) {
    if (i % 4 != 3) second[i] = static_cast<std::uint8_t>(255 - second[i]);
  }
  int t = 0;
  for (const std::vector<std::uint8_t>* frame : {&rgba, static_cast<const std::vector<std::uint8_t>*>(&second)}) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1, pic.width = static_cast<int>(w), pic.height = static_cast<int>(h);
    WebPPictureImportRGBA(&pic, frame->data(), static_cast<int>(w * 4));
    WebPAnimEncoderAdd(enc, &pic, t, &config);
    WebPPictureFree(&pic);
    t += 100;
  }
  WebPAnimEncoderAdd(enc, nullptr, t, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  std::vector<std::uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

struct Rgb {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
};

Rgb decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  Rgb out;
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, ss = 0, cs = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs) == 0) {
    out.w = static_cast<std::uint32_t>(w), out.h = static_cast<std::uint32_t>(h);
    out.px.resize(out.w * out.h * 3);
    tjDecompress2(tj, jpeg.data(), jpeg.size(), out.px.data(), w, 0, h, TJPF_RGB, 0);
  }
  tjDestroy(tj);
  return out;
}

// The oracle's full-size decode and its resize to tw × th of a file ImageMagick reads: first
// frame, auto-oriented, alpha dropped; one ImageMagick run for both.
std::pair<Rgb, Rgb> oracle_of(const std::filesystem::path& path, const std::string& read, std::uint32_t w,
                              std::uint32_t h, std::uint32_t tw, std::uint32_t th) {
  const auto full = path.string() + ".full.rgb", small = path.string() + ".small.rgb";
  const std::string cmd = "/usr/bin/convert '" + path.string() + "[0]' " + read +
                          " -auto-orient -alpha off -depth 8 -write 'rgb:" + full + "' -filter Lanczos -resize " +
                          std::to_string(tw) + "x" + std::to_string(th) + "! 'rgb:" + small + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return {Rgb{w, h, read_all(full)}, Rgb{tw, th, read_all(small)}};
}

double mean_error(const Rgb& a, const Rgb& b) {
  if (a.w != b.w || a.h != b.h || a.px.size() != b.px.size() || a.px.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) sum += std::abs(int(a.px[i]) - int(b.px[i]));
  return sum / static_cast<double>(a.px.size());
}

struct FormatCase {
  std::string name;             // file name (its extension picks ImageMagick's writer)
  std::string convert;          // ImageMagick arguments before the output; empty: made here
  double max_decode_error = 0.5;  // mean absolute error per sample of the full-size decode
  std::string oracle_read = {};   // ImageMagick options right after reading the file
};

// The attachment JPEG (q85, resized by a different Lanczos implementation) against the
// oracle's resize; the full-size decode comparison above it is the strict one.
constexpr double kMaxJpegError = 8.0;

// The picture the files are made from, read once per test process.
const std::vector<std::uint8_t>& source(std::uint32_t& w, std::uint32_t& h) {
  static std::uint32_t sw = 0, sh = 0;
  static const std::vector<std::uint8_t> rgba = [] {
    auto v = source_rgba(sw, sh);
    EXPECT_EQ(std::system(("/usr/bin/convert rose: '" + (fixture_dir() / "source.png").string() + "'").c_str()), 0);
    return v;
  }();
  w = sw, h = sh;
  return rgba;
}

// Makes the file of a case; returns its bytes and the file the oracle reads (for files only
// this test writes, the picture they were made from).
std::pair<std::vector<std::uint8_t>, std::filesystem::path> make(const FormatCase& c) {
  std::uint32_t w = 0, h = 0;
  const auto& rgba = source(w, h);
  const auto path = fixture_dir() / c.name;
  if (!c.convert.empty()) {
    // A trailing "CODER:" token names ImageMagick's writer and goes before the output path.
    std::string args = c.convert, coder;
    if (const auto space = args.rfind(' '); args.back() == ':' && space != std::string::npos) {
      coder = args.substr(space + 1);
      args.resize(space);
    }
    const std::string cmd = "/usr/bin/convert " + args + " '" + coder + path.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (c.name.find("-o6") != std::string::npos) {
      const std::string tag = "exiv2 -q -M'set Exif.Image.Orientation Short 6' '" + path.string() + "'";
      EXPECT_EQ(std::system(tag.c_str()), 0);
    }
    return {read_all(path), path};
  }
  if (c.name.ends_with(".jxl")) {
    // cjxl makes the file (from a PPM, so it is tagged sRGB) and djxl gives the oracle's pixels.
    const auto png = path.string() + ".ppm", src = path.string() + ".src.ppm";
    const std::string cmd = "/usr/bin/convert rose: '" + src + "' && cjxl --quiet '" + src + "' '" + path.string() +
                            "' -d 0 >/dev/null 2>&1 && djxl '" + path.string() + "' '" + png + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return {read_all(path), png};
  }
  std::vector<std::uint8_t> bytes;
  if (c.name == "rose.qoi") bytes = qoi_of(rgba, w, h);
  if (c.name == "rose.ff") bytes = farbfeld_of(rgba, w, h);
  if (c.name == "rose.exr") bytes = exr_of(rgba, w, h);
  if (c.name == "anim.webp") bytes = animated_webp_of(rgba, w, h);
  write_file(path, bytes);
  return {bytes, fixture_dir() / "source.png"};
}

const FormatCase kCases[] = {
    {"rose.png", "rose:"},
    // 16-bit files with no gamma chunk are shown as sRGB; one with its gamma chunk kept.
    {"rose48.png", "rose: -depth 16 -define png:exclude-chunks=gAMA,cHRM,sRGB PNG48:"},
    {"rose64.png", "rose: -alpha on -channel A -evaluate set 50% +channel -depth 16 -interlace PNG -define png:exclude-chunks=gAMA,cHRM,sRGB PNG64:"},
    {"rose16-grey.png", "rose: -colorspace Gray -depth 16 -define png:exclude-chunks=gAMA,cHRM,sRGB", 1.0},
    {"rose48-gamma.png", "rose: -depth 16 PNG48:"},
    {"rose.jpg", "rose: -quality 95", 1.0},
    {"rose.tif", "rose:"},
    {"rose.webp", "rose: -define webp:lossless=true"},
    {"anim.webp", ""},
    {"rose.gif", "rose:"},
    {"anim.gif", "rose: \\( rose: -negate \\) -loop 0"},
    {"rose24.bmp", "rose: BMP3:"},
    {"rose32.bmp", "rose: -alpha on -channel A -evaluate set 50% +channel BMP:"},
    {"rose8.bmp", "rose: -colors 200 -type palette BMP3:"},
    {"rose-rle.bmp", "rose: -colors 200 -type palette -compress RLE BMP3:"},
    {"rose4.bmp", "rose: -colors 16 -type palette BMP3:"},
    {"rose.ico", "rose: -resize 48x48!"},
    {"rose256.ico", "rose: -resize 256x256!"},
    {"rose-none.dds", "rose: -define dds:compression=none"},
    {"rose-dxt1.dds", "rose: -define dds:compression=dxt1", 1.0},
    {"rose-dxt5.dds", "rose: -alpha on -define dds:compression=dxt5", 1.0},
    // Float samples are scaled to 8 bits as stored (no transfer curve), as the oracle is told.
    {"rose.hdr", "rose:", 1.0, "-set colorspace sRGB"},
    {"rose.exr", ""},
    {"rose.qoi", ""},
    {"rose.jxl", ""},
    {"rose.ff", ""},
    {"rose-p1.pbm", "rose: -threshold 50% -compress none"},
    {"rose-p4.pbm", "rose: -threshold 50%"},
    {"rose-p2.pgm", "rose: -colorspace Gray -compress none"},
    {"rose-p5.pgm", "rose: -colorspace Gray"},
    {"rose-p3.ppm", "rose: -compress none"},
    {"rose-p6.ppm", "rose:"},
    {"rose16.ppm", "rose: -depth 16"},
    {"rose.pam", "rose: -alpha on"},
    {"rose-o6.jpg", "rose: -quality 95", 1.0},  // given EXIF orientation 6 by make()
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

// The full-size decode and the attachment JPEG against the oracle; the file cut to a third
// must then fail with a decode error.
TEST_P(Formats, MatchesTheOracleAndFailsWhenCut) {
  const FormatCase& c = GetParam();
  auto [bytes, oracle_file] = make(c);
  ASSERT_FALSE(bytes.empty());
  auto full = decode_image(bytes);
  ASSERT_TRUE(full.has_value()) << full.error().text();
  const auto [tw, th] = attachment_target_size(full->width, full->height, kEdge);
  const auto oracle = oracle_of(oracle_file, c.oracle_read, full->width, full->height, tw, th);
  EXPECT_LT(mean_error(Rgb{full->width, full->height, full->pixels}, oracle.first), c.max_decode_error);
  auto jpeg = compress_image_for_attachment(bytes, kEdge, 85);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error().text();
  const Rgb ours = decode_jpeg(*jpeg);
  EXPECT_EQ(std::max(ours.w, ours.h), kEdge);
  EXPECT_LT(mean_error(ours, oracle.second), kMaxJpegError);

  if (c.name.ends_with(".jpg")) return;  // a cut JPEG decodes with a grey tail
  bytes.resize(bytes.size() / 3);
  auto cut = decode_image(bytes);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, ImageProcessingError::Kind::decode) << cut.error().text();
}

INSTANTIATE_TEST_SUITE_P(Every, Formats, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> le_header(std::string_view magic, std::initializer_list<std::uint32_t> words,
                                    std::size_t size) {
  std::vector<std::uint8_t> f(magic.begin(), magic.end());
  for (std::uint32_t w : words) {
    for (int s = 0; s < 32; s += 8) f.push_back(static_cast<std::uint8_t>(w >> s));
  }
  f.resize(std::max(f.size(), size));
  return f;
}

TEST(HostileHeaders, HugeDimensionsAreRefusedBeforeDecoding) {
  std::vector<std::uint8_t> qoi = text("qoif"), ff = text("farbfeld");
  be32(qoi, 100000), be32(qoi, 100000), qoi.push_back(4), qoi.push_back(0);
  be32(ff, 100000), be32(ff, 100000);
  // BMP: file header, then a 40-byte info header of 100000 × 100000 at 24 bits.
  std::vector<std::uint8_t> bmp = le_header("BM", {0, 0, 54, 40, 100000, 100000}, 0);
  bmp.insert(bmp.end(), {1, 0, 24, 0});
  bmp.resize(60);
  // DDS: size 124, flags, height, width; an RGB pixel format.
  std::vector<std::uint8_t> dds = le_header("DDS ", {124, 0, 100000, 100000}, 128);
  const std::uint32_t pf[] = {32, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
  for (int i = 0; i < 8; ++i) std::memcpy(&dds[76 + i * 4], &pf[i], 4);
  const std::vector<std::vector<std::uint8_t>> files = {
      qoi, ff, bmp, dds, text("P6 100000 100000 255\n"), text("P5\n# comment\n20000 20000\n65535\n"),
      text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n"),
      text("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 4\nMAXVAL 255\nENDHDR\n")};
  for (const auto& f : files) {
    auto r = decode_image(f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::too_large) << std::string(f.begin(), f.begin() + 4);
  }
}

TEST(HostileHeaders, MalformedHeadersSayWhatIsWrong) {
  struct Case {
    std::vector<std::uint8_t> file;
    std::string message;
  };
  std::vector<std::uint8_t> qoi5 = text("qoif");
  be32(qoi5, 2), be32(qoi5, 2), qoi5.push_back(5), qoi5.push_back(0);
  const Case cases[] = {
      {qoi5, "decode error: QOI: the channel count must be 3 or 4"},
      {text("P6 4 4 70000\n"), "decode error: PNM: the maximum value must be 1 to 65535"},
      {text("P6 4 4 255\nabc"), "decode error: PNM: the pixel data is truncated"},
      {text("P6 0 4 255\n"), "decode error: PNM: the image has no pixels"},
      {text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n+Y 2 +X 2\n"), "decode error: HDR: only the RGBE pixel format is supported"},
      {text("#?RADIANCE\n\n+Y 2 +X 2\n"), "decode error: HDR: only top-to-bottom, left-to-right files are supported"},
      {le_header("DDS ", {124, 0, 4, 4}, 128), "decode error: DDS: the pixel format is not supported"},
      {text(std::string("farbfeld\0\0\0\x02\0\0\0\x02", 16)), "decode error: Farbfeld: the pixel data is truncated"},
      {text(std::string("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0\0\x10\0\0\x40\0\0\0", 22)),
       "decode error: ICO: the image entry lies outside the file"},
  };
  for (const auto& c : cases) {
    auto r = decode_image(c.file);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(Gif, OnlyTheFirstOfManyFramesIsDecoded) {
  // 2,000 frames of 400×400 (one frame's records repeated): decoding every frame would cost
  // far more than the first.
  const auto path = fixture_dir() / "one.gif";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 400x400 xc:red '" + path.string() + "'").c_str()), 0);
  const auto one = read_all(path);
  ASSERT_GT(one.size(), 14u);
  const std::size_t frame_at = 13 + ((one[10] & 0x80) ? 3u << ((one[10] & 7) + 1) : 0);
  std::vector<std::uint8_t> many(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(frame_at));
  for (int i = 0; i < 2000; ++i) many.insert(many.end(), one.begin() + static_cast<std::ptrdiff_t>(frame_at), one.end() - 1);
  many.push_back(0x3B);
  auto r = decode_image(many);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->width, 400u);
  EXPECT_EQ((std::vector<std::uint8_t>(r->pixels.begin(), r->pixels.begin() + 3)), (std::vector<std::uint8_t>{255, 0, 0}));
}


// The largest difference of two equally long sample runs.
int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int most = a.size() == b.size() ? 0 : 256;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// A CMYK output profile made by lcms2: its CMYK to Lab table is the plain inversion into sRGB
// with a darkening curve on top (white stays white), so a conversion through it tells itself
// apart from the inversion.
std::filesystem::path write_cmyk_profile(const std::filesystem::path& path) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        double rgb[3], lab_value[3];
        const double k = 1.0 - in[3] / 65535.0;
        for (int c = 0; c < 3; ++c) rgb[c] = std::pow((1.0 - in[c] / 65535.0) * k, 1.5);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, lab_value, 1);
        cmsCIELab v{lab_value[0], lab_value[1], lab_value[2]};
        cmsFloat2LabEncoded(out, &v);
        return TRUE;
      },
      to_lab, 0);
  // A version 4 table needs curves on both sides of its grid.
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(pipe, cmsAT_END, clut);
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, pipe);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", "test CMYK");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, text);
  cmsSaveProfileToFile(p, path.c_str());
  cmsMLUfree(text);
  cmsPipelineFree(pipe);
  cmsCloseProfile(p);
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return path;
}

// CMYK JPEGs written by ImageMagick (YCCK-coded, marked with Adobe's segment, the complements
// stored) against ImageMagick's own decode: the plain inversion without a profile,
// and a conversion to sRGB through an embedded CMYK profile.
TEST(CmykJpeg, MatchesImageMagicksDecode) {
  const auto dir = fixture_dir();
  const auto profile = write_cmyk_profile(dir / "test_cmyk.icc");
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const auto srgb_path = dir / "srgb.icc";
  cmsSaveProfileToFile(srgb, srgb_path.c_str());
  cmsCloseProfile(srgb);
  struct Case {
    std::string name, make, oracle;
    int tolerance;
  };
  const std::string rose = "/usr/bin/convert rose: -colorspace CMYK -quality 95 ";
  const Case cases[] = {
      {"ycck.jpg", rose + "-sampling-factor 1x1", "-colorspace sRGB", 1},
      {"ycck_subsampled.jpg", rose + "-sampling-factor 2x2,1x1,1x1,2x2", "-colorspace sRGB", 1},
      // lcms2 on both sides; ImageMagick's transform may round differently by a step or two.
      {"cmyk_profile.jpg", rose + "-sampling-factor 1x1 -profile '" + profile.string() + "'",
       "-profile '" + srgb_path.string() + "'", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    ASSERT_EQ(std::system((c.make + " '" + path.string() + "' 2>/dev/null").c_str()), 0);
    auto ours = decode_image(read_all(path));
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    EXPECT_EQ(ours->width, 70u);
    EXPECT_EQ(ours->height, 46u);
    const auto oracle = run_capture("/usr/bin/convert '" + path.string() + "' " + c.oracle + " -depth 8 rgb:- 2>/dev/null");
    EXPECT_LE(largest_difference(ours->pixels, oracle), c.tolerance);
    if (!c.name.ends_with("profile.jpg")) continue;
    // The profile's curve must have been used: the plain inversion is visibly lighter.
    const auto naive = run_capture("/usr/bin/convert '" + path.string() + "' -colorspace sRGB -depth 8 rgb:- 2>/dev/null");
    EXPECT_GT(largest_difference(ours->pixels, naive), 20);
  }
}

}  // namespace
}  // namespace avno::image
