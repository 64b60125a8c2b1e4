// The scans of JPEG files made at test time, decoded through decode_image and the attachment
// compressor: real progressive scripts decode; a scan that repeats or skips a step of the
// progression is refused as it begins, and so are scans past the bound of scans or of work.
#include "libs/image/jpeg_scans.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/image/decode.h"
#include "libs/image/image_compression.h"
#include "libs/image/image_fixture_test.h"
#include "libs/image/jpeg_fixture_test.h"

namespace avno::image {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::encode;
using testing::Encoding;
using testing::markers;
using testing::scan_of;
using testing::with_scan_order;
using testing::with_scans;

const jpeg_scan_info kDcOfAll = {3, {0, 1, 2, 0}, 0, 0, 0, 0};

Encoding scripted(const char* name, std::vector<jpeg_scan_info> script, bool grey = false) {
  Encoding e{name, true};
  e.grey = grey;
  e.script = std::move(script);
  return e;
}

// The heaviest script of common encoders: luma sent in four passes (first at Al 3), chroma in
// three, the DC in two.
std::vector<jpeg_scan_info> four_luma_passes(bool grey) {
  std::vector<jpeg_scan_info> s;
  s.push_back(grey ? scan_of(0, 0, 0, 0, 1) : jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 1});
  for (const auto& band : {std::pair{1, 8}, std::pair{9, 63}})
    s.push_back(scan_of(0, band.first, band.second, 0, 3));
  for (int al = 2; al >= 0; --al) s.push_back(scan_of(0, 1, 63, al + 1, al));
  for (int c = 1; c <= 2 && !grey; ++c) s.push_back(scan_of(c, 1, 63, 0, 2));
  for (int al = 1; al >= 0 && !grey; --al)
    for (int c = 1; c <= 2; ++c) s.push_back(scan_of(c, 1, 63, al + 1, al));
  s.push_back(grey ? scan_of(0, 0, 0, 1, 0) : jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 1, 0});
  return s;
}

// What encoders write: libjpeg's own script (cjpeg, jpegtran and ImageMagick use it), in colour
// 4:2:0 and 4:4:4, grey and arithmetic-coded, spectral selection alone, a hand-made script as
// jpegtran's -scans takes it, and the heaviest common script. They decode.
TEST(JpegScans, RealProgressiveScriptsDecode) {
  Encoding full_chroma{"libjpeg's script, 4:4:4", true};
  full_chroma.full_chroma = true;
  Encoding grey{"libjpeg's script, grey", true};
  grey.grey = true;
  Encoding arithmetic{"libjpeg's script, arithmetic", true};
  arithmetic.arithmetic = true;
  Encoding spectral{"spectral selection alone", true};
  spectral.spectral_only = true;
  const Encoding encodings[] = {
      {"libjpeg's script", true},
      full_chroma,
      grey,
      arithmetic,
      spectral,
      scripted("a hand-made script",
               {kDcOfAll, scan_of(0, 1, 2, 0, 0), scan_of(0, 3, 5, 0, 0), scan_of(1, 1, 63, 0, 0),
                scan_of(2, 1, 63, 0, 0), scan_of(0, 6, 9, 0, 0), scan_of(0, 10, 63, 0, 0)}),
      scripted("four luma passes", four_luma_passes(false)),
      scripted("four passes, grey", four_luma_passes(true), true),
  };
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(e.name);
    auto r = decode_image(encode(e, 256, 192));
    EXPECT_TRUE(r.has_value()) << r.error().text();
  }
  // A photo-like picture as a web tool writes it: progressive with optimised tables.
  auto photo = compress_attachment_image(testing::make_picture(
      "-size 2000x1500 plasma:fractal -seed 7 -quality 90 -interlace Plane", "photo.jpg"));
  EXPECT_TRUE(photo.has_value()) << photo.error().text();
}

std::string invalid(int scan, int component, int coefficient) {
  return "decode error: JPEG: the file is not a valid progressive JPEG: its scan " +
         std::to_string(scan) + " sends coefficient " + std::to_string(coefficient) +
         " of component " + std::to_string(component) +
         " again or out of order, which no encoder does, and each such scan would decode the whole "
         "picture again";
}

// libjpeg's script for colour: 0 the DC of all, 1 Y 1-5, 2 Cr, 3 Cb, 4 Y 6-63, 5 Y 1-63 refined,
// 6 the DC refined, 7 Cr, 8 Cb, 9 Y refined to the last bit. Spliced out of order, each file is
// refused at the scan that breaks the order, before its data is decoded; libjpeg alone would
// decode them all, without a word for the repeated first scans.
TEST(JpegScans, ScansThatRepeatOrSkipAStepAreRefusedAsTheyBegin) {
  Encoding e{"libjpeg's script, arithmetic", true};
  e.arithmetic = true;
  const Bytes file = encode(e, 64, 48);
  ASSERT_EQ(markers(file, 0xDA).size(), 10u);
  Encoding s{"spectral selection, arithmetic", true};
  s.spectral_only = s.arithmetic = true;
  const Bytes spectral = encode(s, 64, 48);
  struct Case {
    const char* name;
    Bytes file;
    std::string refused;
  };
  const Case cases[] = {
      {"the last refinement again", with_scan_order(file, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}),
       invalid(11, 1, 1)},
      {"the first DC scan again", with_scan_order(file, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}),
       invalid(11, 1, 0)},
      {"a refinement before its first scan", with_scan_order(file, {0, 5, 1, 2, 3, 4, 6, 7, 8, 9}),
       invalid(2, 1, 1)},
      {"an AC scan before the DC", with_scan_order(file, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9}),
       invalid(1, 1, 0)},
      {"a first scan sent in full, again", with_scans(spectral, 5), invalid(5, 3, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_image(c.file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode);
    EXPECT_EQ(r.error().text(), c.refused);
  }
}

std::string too_much_work(int scan) {
  return "decode error: JPEG: the file would take more than twice the decoding work of a "
         "progressive photo of its "
         "size: by its scan " +
         std::to_string(scan) +
         " its scans have gone over the picture again and again, which no encoder does";
}

// Valid progressions that no encoder writes: a scan for each coefficient and bit (each scan
// visits every block, whatever its band), or the AC band in eleven passes of one bit (a few
// hundred bytes of arithmetic-coded data that make every coefficient non-zero cost a
// refinement decision each). A grey 14400 x 14400 file of either held a thread for 12 and 20 s.
// Each block's work: a visit (10) plus the coefficients walked; the budget 512 for each block
// of each component. An arithmetic-coded refinement of the highest coefficients walks down to
// the DC in every block (the decoder looks for the previous end of band), and the scans of one
// component of a colour picture have that component's share only.
TEST(JpegScans, ValidScansBeyondTheBudgetOfWorkAreRefused) {
  std::vector<jpeg_scan_info> narrow{scan_of(0, 0, 0, 0, 0)};
  for (int al = 1; al >= 0; --al)
    for (int k = 1; k <= 63; ++k) narrow.push_back(scan_of(0, k, k, al == 1 ? 0 : 1, al));
  std::vector<jpeg_scan_info> deep{scan_of(0, 0, 0, 0, 0), scan_of(0, 1, 63, 0, 10)};
  for (int al = 9; al >= 0; --al) deep.push_back(scan_of(0, 1, 63, al + 1, al));
  // The DC in `dc_bits` scans of 11 a block, around the AC in `ac_scans` scans of 10 a block
  // plus the 63 coefficients, the last of them a wide band: 9 x 11 + 35 x 10 + 63 lands on the
  // budget, and 10 x 11 + 34 x 10 + 63 goes one past it at its last scan.
  auto on_the_budget = [](int dc_bits, int ac_scans) {
    std::vector<jpeg_scan_info> s{scan_of(0, 0, 0, 0, dc_bits - 1)};
    for (int k = 1; k < ac_scans; ++k) s.push_back(scan_of(0, k, k, 0, 0));
    s.push_back(scan_of(0, ac_scans, 63, 0, 0));
    for (int al = dc_bits - 2; al >= 0; --al) s.push_back(scan_of(0, 0, 0, al + 1, al));
    return s;
  };
  std::vector<jpeg_scan_info> high{scan_of(0, 0, 0, 0, 0)};
  for (const auto& scan : testing::narrow_refinements(0, 55)) high.push_back(scan);
  std::vector<jpeg_scan_info> one_component{kDcOfAll};
  for (int k = 1; k <= 63; ++k) one_component.push_back(scan_of(0, k, k, 0, 0));
  Encoding colour = scripted("a colour picture's scans all of one component", one_component);
  colour.full_chroma = true;
  struct Case {
    Encoding encoding;
    int refused_at;  // 0: decodes
  };
  // Scan n of the first costs 11 n; of the second 11 + 73 (n - 1); of the narrow refinements
  // 22 + 74 (n - 2); of the colour one's first component 11 n.
  const Case cases[] = {{scripted("a scan per coefficient and bit", narrow, true), 47},
                        {scripted("eleven passes", deep, true), 8},
                        {scripted("exactly the budget", on_the_budget(9, 35), true), 0},
                        {scripted("one past the budget", on_the_budget(10, 34), true), 44},
                        {scripted("narrow refinements of the highest coefficients", high, true), 9},
                        {colour, 47}};
  for (Case c : cases) {
    SCOPED_TRACE(c.encoding.name);
    c.encoding.arithmetic = true;
    auto r = decode_image(encode(c.encoding, 64, 64));
    if (c.refused_at == 0) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), too_much_work(c.refused_at));
  }
}

// Flat pictures of the largest sizes, a kilobyte or two arithmetic-coded: a grey 14400 x 14400
// one of narrow refinements of the highest coefficients (its 56 scans ran 6 to 10 s before a
// refusal at scan 47), and an RGB 9000 x 9000 one whose narrow scans after the DC are all of
// its first component (its 99 scans decoded, in 7 s). Each is refused at its scan 9, where the
// first component's share is spent, through the attachment compressor; their first ten scans
// make the files here, as what follows is never read.
TEST(JpegScans, LargeFlatPicturesOfNarrowRefinementsAreRefusedWithinTheirShare) {
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {{"grey 14400 x 14400, refinements at 63",
                testing::flat_narrow_refinements(false, 14400, 14400, 9)},
               {"RGB 9000 x 9000, scans of its first component",
                testing::flat_narrow_refinements(true, 9000, 9000, 9)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.file.size(), 2500u);
    auto r = compress_attachment_image(c.file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), too_much_work(9));
  }
}

// A valid progression of `scans` scans (at most 207) of an 8 x 8 4:2:0 picture that stays
// within the budget of work: the luma one coefficient and bit at a time, then the chroma one
// coefficient at a time. Each component's scans stay within its share: the luma's counts the four
// blocks of its MCU, which the interleaved DC scan walks, while a scan of the luma alone walks its
// one block.
Bytes narrow_chroma(std::size_t scans) {
  std::vector<jpeg_scan_info> s{kDcOfAll};
  for (int al = 1; al >= 0; --al)
    for (int k = 1; k <= 63; ++k) s.push_back(scan_of(0, k, k, al == 1 ? 0 : 1, al));
  for (int k = 1; k <= 40; ++k)
    for (int c = 1; c <= 2; ++c) s.push_back(scan_of(c, k, k, 0, 0));
  s.resize(scans);
  return encode(scripted("narrow chroma", s), 8, 8);
}

// A file may have up to kMaxJpegScans scans; the scan past the bound is refused as it begins,
// also when many more follow.
TEST(JpegScans, AFileMayHaveUpToTheBoundOfScansAndNoMore) {
  const std::string refused =
      "decode error: JPEG: the file has more than " + std::to_string(kMaxJpegScans) +
      " scans, far more than a photo has, and each would decode the whole picture again";
  const std::size_t bound = kMaxJpegScans;
  const Bytes at_bound = narrow_chroma(bound);
  ASSERT_EQ(markers(at_bound, 0xDA).size(), bound);
  auto r = decode_image(at_bound);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  for (const Bytes& over : {narrow_chroma(bound + 1), with_scans(at_bound, 20000)}) {
    SCOPED_TRACE(std::to_string(markers(over, 0xDA).size()) + " scans");
    auto o = decode_image(over);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().kind, ImageProcessingError::Kind::decode);
    EXPECT_EQ(o.error().text(), refused);
  }
}

// A flat grey 14400 x 14400 picture (207 MP, within the pixel limit) in libjpeg's script, its
// last scan repeated to 200 and 201 scans: 3.7 KB arithmetic-coded, 870 KB in Huffman coding.
// Each held a pool thread for half a minute; now the attachment is refused at scan 7, the first
// repeat.
TEST(JpegScans, AHugeFlatPictureWithItsLastScanRepeatedIsRefusedAtTheFirstRepeat) {
  for (const bool arithmetic : {true, false}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
    Encoding e{"flat grey", true};
    e.grey = e.flat = true;
    e.arithmetic = arithmetic;
    const Bytes file = encode(e, 14400, 14400);
    ASSERT_EQ(markers(file, 0xDA).size(), 6u);
    for (const std::size_t scans : {200u, 201u}) {
      auto r = compress_attachment_image(with_scans(file, scans));
      ASSERT_FALSE(r.has_value()) << scans;
      EXPECT_EQ(r.error().text(), invalid(7, 1, 1)) << scans;
    }
  }
}

}  // namespace
}  // namespace avno::image
