// The picture decoder's refusals, its handling of damaged streams, and streams with more than
// one picture.

#include <gtest/gtest.h>

#include <chrono>

#include "heic-decoder/hevc/decoder.h"
#include "heic-decoder/hevc/test_bit_writer.h"
#include "heic-decoder/hevc/test_parameter_sets.h"
#include "heic-decoder/hevc/x265_streams.h"

namespace avno::hevc {
namespace {

using testing::X265Settings;

// Folds the result into text, so one comparison checks both that a decode failed and with which
// message.
std::string error_of(const std::vector<std::uint8_t>& stream) {
  auto r = decode_hevc_picture(stream);
  return r ? "" : message(r.error());
}

// The units of a length-prefixed stream, as whole units (header included).
std::vector<std::vector<std::uint8_t>> units_of(const std::vector<std::uint8_t>& s) {
  std::vector<std::vector<std::uint8_t>> out;
  // Stops when fewer than 4 bytes are left for a length. The length itself is not compared with
  // the bytes that follow, so the input must be wholly framed. Length bytes 0, 0, 1, 2 give n =
  // 258 and move i on by 262.
  for (std::size_t i = 0; i + 4 <= s.size();) {
    const std::size_t n = (std::size_t{s[i]} << 24) | (std::size_t{s[i + 1]} << 16) | (std::size_t{s[i + 2]} << 8) | s[i + 3];
    out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(i + 4), s.begin() + static_cast<std::ptrdiff_t>(i + 4 + n));
    i += 4 + n;
  }
  return out;
}

// The unit type is the six bits below the top bit of the first header byte: 0x26 gives 19, a
// slice, and 0x42 gives 33, an SPS. The unit must not be empty.
bool is_slice(const std::vector<std::uint8_t>& unit) { return ((unit[0] >> 1) & 0x3F) <= 21; }

const testing::X265Stream& base_stream() {
  // Encoded on first use and then shared by the tests of this binary. Neither 200 nor 136 is a
  // multiple of 16, so the right and bottom CTUs are partial at every CTU size. Each test checks
  // `error` itself before using the stream.
  static const auto s = testing::encode_x265({"base", 200, 136, "i420", 8, {"--crf", "30"}});
  return s;
}

TEST(DecodeRefusals, TableOfStreams) {
  using testing::PpsFields;
  using testing::SpsFields;
  auto stream = [](SpsFields sps, PpsFields pps = {}) {
    // Puts a VPS, SPS, PPS and one IDR slice in decoding order. Three bytes of slice are enough,
    // as the cases built here expect a refusal that comes from the parameter sets.
    return testing::length_prefixed({testing::make_nal(32, testing::vps_rbsp()),
                                     testing::make_nal(33, testing::sps_rbsp(sps)),
                                     testing::make_nal(34, testing::pps_rbsp(pps)),
                                     testing::make_nal(19, std::vector<std::uint8_t>{0xAC, 0x00, 0x00})});
  };
  SpsFields ctb128;
  // The minimum coding block is 2^3, so a difference of 4 gives the 2^7 of the message.
  ctb128.log2_diff_max_min_cb = 4;
  SpsFields ctb8;
  // The CTB shrinks to 2^3. The transform sizes are lowered with it, to 2^2 up to 2^3, so that the
  // CTB size is the only thing left to refuse.
  ctb8.log2_diff_max_min_cb = 0;
  ctb8.log2_min_tb_minus2 = 0;
  ctb8.log2_diff_max_min_tb = 1;
  SpsFields tb64;
  tb64.log2_diff_max_min_tb = 4;
  SpsFields min_tb_too_big;
  // 1 + 2 gives a minimum transform of 2^3, equal to the minimum coding block, where it has to be
  // smaller.
  min_tb_too_big.log2_min_tb_minus2 = 1;
  SpsFields odd_width;
  odd_width.width = 68;
  SpsFields wide;
  // 16385 is not a multiple of 8 either, so the expected message also pins the order: the size
  // range is checked before the multiple.
  wide.width = 16385;
  SpsFields pcm;
  pcm.pcm = true;
  SpsFields depths;
  depths.bit_depth_chroma_minus8 = 2;
  SpsFields planes;
  // The separate plane flag is only present in an SPS with chroma format 3, so both fields must be
  // set.
  planes.chroma_format_idc = 3;
  planes.separate_colour_plane_flag = true;
  SpsFields window;
  window.conformance_window = true;
  // Offsets count chroma units, two luma samples each in 4:2:0: 16 becomes the 32 of the message,
  // and 32 + 32 uses up the whole width of 64.
  window.conf_left = 16;
  window.conf_right = 16;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stream;
    std::string expected;
  } cases[] = {
      {"empty", {}, "missing SPS"},
      {"CTB 128", stream(ctb128), "invalid SPS: CTB size 2^7 out of range"},
      {"CTB 8", stream(ctb8), "invalid SPS: CTB size 2^3 out of range"},
      {"transform 64", stream(tb64), "invalid SPS: transform block sizes out of range"},
      {"min transform = min CB", stream(min_tb_too_big), "invalid SPS: transform block sizes out of range"},
      {"width not a multiple of 8", stream(odd_width),
       "invalid SPS: dimensions not a multiple of the minimum coding block"},
      {"16385 wide", stream(wide), "invalid SPS: invalid dimensions 16385x64"},
      {"PCM", stream(pcm), "unsupported: IPCM (pcm_enabled_flag)"},
      {"chroma depth", stream(depths), "unsupported: different luma and chroma bit depths"},
      {"separate planes", stream(planes), "unsupported: separate colour planes"},
      {"window", stream(window), "invalid SPS: conformance window (32,32,0,0) exceeds picture 64x64"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.stream), c.expected) << c.what;
}

TEST(DecodeRefusals, APictureOfTwoSlicesIsRefused) {
  const auto s = testing::encode_x265({"slices", 256, 256, "i420", 8, {"--slices", "2"}});
  ASSERT_TRUE(s.error.empty()) << s.error;
  EXPECT_EQ(error_of(s.stream), "unsupported: multi-slice pictures");
}

TEST(DecodeDamaged, TruncatedSlicesFailWithAnError) {
  const auto& base = base_stream();
  ASSERT_TRUE(base.error.empty()) << base.error;
  // The intact stream must decode, or the failures below would say nothing about the cuts.
  ASSERT_TRUE(decode_hevc_picture(base.stream));
  const auto units = units_of(base.stream);
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (!is_slice(units[u])) continue;
    const std::size_t full = units[u].size();
    // Starts after the two-byte unit header and tries about 97 cuts per slice: 970 bytes give a
    // step of 10. The minimum of 1 keeps the loop moving for slices under 97 bytes.
    for (std::size_t keep = 2; keep < full; keep += std::max<std::size_t>(1, full / 97)) {
      auto cut = units;
      cut[u].resize(keep);
      // The lengths are written anew for the shortened unit, so the framing is valid and the error
      // has to come from decoding the slice.
      const auto err = error_of(testing::length_prefixed(cut));
      EXPECT_FALSE(err.empty()) << "slice cut to " << keep << " of " << full << " bytes decoded";
    }
  }
  // A cut inside the framing: the last length runs past the end.
  auto framed = base.stream;
  framed.resize(framed.size() - 1);
  EXPECT_EQ(error_of(framed), "invalid bitstream: NAL length exceeds data");
}

TEST(DecodeDamaged, CorruptedBytesNeverCrashOrHang) {
  const auto& base = base_stream();
  ASSERT_TRUE(base.error.empty()) << base.error;
  std::uint32_t seed = 1;
  // Unsigned arithmetic wraps modulo 2^32, and the fixed seed makes each run damage the same bits.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 300; ++round) {
    auto s = base.stream;
    // Flips 1 to 8 bits per round, on a fresh copy, and leaves the first 60 bytes as they are. The
    // stream must be longer than 60 bytes for the modulo to work.
    for (int k = 0; k < 1 + round % 8; ++k) s[60 + next() % (s.size() - 60)] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    (void)decode_hevc_picture(s);  // any result, as long as it returns
  }
  // Bounds the 300 decodes together, about 200 ms each on average.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(DecodeStreams, ASecondPictureDecodesAsIfAlone) {
  const auto& base = base_stream();
  ASSERT_TRUE(base.error.empty()) << base.error;
  const auto other = testing::encode_x265({"other", 200, 136, "i420", 8, {"--crf", "20"}});
  ASSERT_TRUE(other.error.empty()) << other.error;
  // Length-prefixed streams can simply be joined. The second has its own parameter sets, as it
  // also decodes alone, and these must replace the first stream's without a trace.
  auto twice = base.stream;
  twice.insert(twice.end(), other.stream.begin(), other.stream.end());
  auto alone = decode_hevc_picture(other.stream);
  auto second = decode_hevc_picture(twice);
  ASSERT_TRUE(alone && second);
  EXPECT_TRUE(alone->luma == second->luma && alone->cb == second->cb && alone->cr == second->cr);
}

TEST(DecodeStreams, EntryPointsSkipRemovedEmulationPreventionBytes) {
  std::vector<std::uint32_t> entries = {10, 20};
  const std::uint32_t removed[] = {3, 12, 15, 25};  // coded positions; slice data starts at 5
  // Position 3 lies before the data, which is why payload offset 4 is coded byte 5. Position 25
  // lies past both entries and must not count.
  ASSERT_TRUE(correct_entry_points(entries, removed, 4));
  // The data starts at coded byte 5 (one removed byte before it); entry 10 spans coded 5..14
  // (two removed: 12, but 15 is past), entry 20 spans 5..24 (12 and 15).
  EXPECT_EQ(entries, (std::vector<std::uint32_t>{9, 18}));
  std::vector<std::uint32_t> tiny = {0};
  const std::uint32_t at_start[] = {5};
  // An error or an entry still at 0 passes. What must not come back is a value wrapped below zero
  // into a huge offset.
  EXPECT_FALSE(correct_entry_points(tiny, at_start, 5).has_value() && tiny[0] != 0);
}

}  // namespace
}  // namespace avno::hevc
