/*
 * Exercises the ICC conversion with profiles built in memory by lcms2 and with hand-forged byte
 * tables, comparing pixels, log text and cache contents. ImageMagick serves as the independent
 * reference for real colours. The tests share one log file and one process-wide cache, so log
 * checks look only at text added during an action, and cache tests clear the cache first.
 */
#include "libs/image/color_management.h"

#include <lcms2.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "libs/image/decode.h"
#include "libs/image/image_fixture_test.h"
#include "libs/log/backend_log.h"

namespace avno::image {
namespace {

using testing::fixture_dir;
using testing::read_all;

// Takes ownership of the profile and closes it. The first save call, with no buffer, only reports
// the size; the second fills the buffer.
Bytes save(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(p, out.data(), &size);
  cmsCloseProfile(p);
  return out;
}

// The three channels share one gamma curve. It can be freed once the profile exists, since lcms2
// stores its own copies of tags. The cicp tag has to be written before save, which closes the
// profile.
Bytes rgb_profile(cmsCIExyY red, cmsCIExyY green, cmsCIExyY blue, double gamma, const cmsVideoSignalType* cicp = nullptr) {
  cmsCIExyY d65;
  cmsWhitePointFromTemp(&d65, 6504);
  const cmsCIExyYTRIPLE primaries{red, green, blue};
  cmsToneCurve* c = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {c, c, c};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(c);
  if (cicp != nullptr) cmsWriteTag(p, cmsSigcicpTag, cicp);
  return save(p);
}

// Varying `gamma` is a cheap way to get profiles whose bytes differ, and so separate cache keys.
Bytes adobe_like(double gamma = 2.2) {
  return rgb_profile({0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}, gamma);
}
Bytes wide_gamut() { return rgb_profile({0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}, 2.4); }
Bytes srgb() { return save(cmsCreate_sRGBProfile()); }

// The backend log of this test process, set up once; `grew_by` counts records added since.
struct LogFile {
  std::filesystem::path path;
  LogFile() : path(fixture_dir() / "backend.log") {
    log::set_log_path(path);
    log::install_library_logger();
  }
  std::string text() const {
    auto b = read_all(path);
    return {b.begin(), b.end()};
  }
};
LogFile& log_file() {
  static LogFile f;
  return f;
}
// Returns the text logged while `action` ran. Measuring the length first also makes sure that the
// logger is installed before the action starts.
std::string log_after(const std::function<void()>& action) {
  const std::size_t before = log_file().text().size();
  action();
  return log_file().text().substr(before);
}

Picture rgb8(std::vector<std::uint8_t> px) {
  // A single row: 6 bytes make a 2 x 1 picture. Braced initialisers are evaluated left to right,
  // so the size is read before the vector is moved from.
  return Picture{Layout::rgb8, static_cast<std::uint32_t>(px.size() / 3), 1, std::move(px)};
}

TEST(IccConversion, SrgbIsSkippedWithoutALogRecord) {
  const auto pixels = std::vector<std::uint8_t>{200, 50, 30, 10, 250, 90};
  std::string written = log_after([&] { EXPECT_EQ(convert_embedded_icc_profile(rgb8(pixels), srgb()).data, pixels); });
  EXPECT_EQ(written, "");
}

// Needs /usr/bin/convert. Each profile is attached to ImageMagick's built-in rose picture, decoded
// here, and compared with ImageMagick's own conversion of the same file.
TEST(IccConversion, MatchesImageMagickForAdobeLikeAndWideGamutProfiles) {
  const auto srgb_file = fixture_dir() / "srgb.icc";
  std::ofstream(srgb_file, std::ios::binary).write(reinterpret_cast<const char*>(srgb().data()), static_cast<std::streamsize>(srgb().size()));
  for (const auto& [name, profile] : {std::pair{"adobe", adobe_like()}, std::pair{"wide", wide_gamut()}})
  for (const char* ext : {".tif", ".png"}) {
    SCOPED_TRACE(std::string(name) + ext);
    const auto icc = fixture_dir() / (std::string(name) + ".icc");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command below reads it.
    std::ofstream(icc, std::ios::binary).write(reinterpret_cast<const char*>(profile.data()), static_cast<std::streamsize>(profile.size()));
    const auto tif = fixture_dir() / (std::string(name) + ext);
    // The rose picture carries no profile, so this attaches one and leaves the sample values
    // alone; the raw dump further down can therefore stand for the stored colours.
    ASSERT_EQ(std::system(("/usr/bin/convert rose: -profile '" + icc.string() + "' '" + tif.string() + "'").c_str()), 0);
    auto ours = decode_image(read_all(tif));
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    const std::string oracle_cmd = "/usr/bin/convert '" + tif.string() + "' -intent Perceptual -profile '" +
                                   srgb_file.string() + "' -depth 8 rgb:'" + tif.string() + ".rgb'";
    ASSERT_EQ(std::system(oracle_cmd.c_str()), 0);
    const auto oracle = read_all(tif.string() + ".rgb");
    // Equal sizes are required, not just expected, because the loop below indexes the buffers
    // together.
    ASSERT_EQ(oracle.size(), ours->pixels.size());
    // The stored colours, to show the conversion moved them.
    ASSERT_EQ(std::system(("/usr/bin/convert rose: -depth 8 rgb:'" + tif.string() + ".stored'").c_str()), 0);
    const auto stored = read_all(tif.string() + ".stored");
    ASSERT_EQ(stored.size(), oracle.size());
    double error = 0, moved = 0;
    for (std::size_t i = 0; i < oracle.size(); ++i) {
      error += std::abs(int(oracle[i]) - int(ours->pixels[i]));
      moved += std::abs(int(stored[i]) - int(ours->pixels[i]));
    }
    // Two bounds work together: on average under one level per sample away from the reference, and
    // more than two levels away from the stored colours. An unconverted picture would score 0 on
    // the second.
    EXPECT_LT(error / static_cast<double>(oracle.size()), 1.0);
    EXPECT_GT(moved / static_cast<double>(oracle.size()), 2.0);
  }
}

TEST(IccConversion, SixteenBitAndFloatPicturesGetNewBuffersOfTheSameSize) {
  const Bytes profile = adobe_like();
  // The 8-bit result is the yardstick for the 16-bit and float results below.
  const Picture eight = convert_embedded_icc_profile(rgb8({200, 50, 30}), profile);
  EXPECT_NE(eight.data, (std::vector<std::uint8_t>{200, 50, 30}));
  Picture wide{Layout::rgba16, 1, 1, std::vector<std::uint8_t>(8)};
  // Multiplying by 257 maps 8 bits exactly onto 16, as 255 * 257 = 65535; the comparison divides
  // by it again. The alpha value is no such multiple, so a rescaled alpha would show.
  const std::uint16_t in16[4] = {200 * 257, 50 * 257, 30 * 257, 1234};
  std::memcpy(wide.data.data(), in16, 8);
  const Picture w = convert_embedded_icc_profile(wide, profile);
  ASSERT_EQ(w.data.size(), 8u);
  std::uint16_t out16[4];
  std::memcpy(out16, w.data.data(), 8);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out16[k] / 257.0, eight.data[k], 1.0);
  EXPECT_EQ(out16[3], 1234);  // alpha copied
  Picture floats{Layout::rgb32f, 1, 1, std::vector<std::uint8_t>(12)};
  // The float layout holds samples from 0 to 1, hence the division here and the factor 255 in the
  // comparison.
  const float inf[3] = {200 / 255.0f, 50 / 255.0f, 30 / 255.0f};
  std::memcpy(floats.data.data(), inf, 12);
  const Picture f = convert_embedded_icc_profile(floats, profile);
  float outf[3];
  std::memcpy(outf, f.data.data(), 12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(outf[k] * 255, eight.data[k], 1.0);
}

// A header-only profile with `tags` table entries, each a text tag of `text_size` bytes.
Bytes forged(std::uint32_t tags, std::uint32_t text_size, bool repeat = false) {
  // All table entries point at one 8-byte text element placed right after the table. With 257 tags
  // there are 3092 bytes after the first 132, room for 257 entries, so the check sees the full
  // count.
  Bytes b(132 + tags * 12, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(128, tags);
  const std::size_t data = b.size();
  b.resize(data + 8, 0);
  std::memcpy(&b[data], "text", 4);
  for (std::uint32_t i = 0; i < tags; ++i) {
    // With `repeat` all entries carry the same signature; otherwise each differs from the last by
    // one.
    put(132 + i * 12, repeat ? 1 : 0x74000000 + i);
    put(136 + i * 12, static_cast<std::uint32_t>(data));
    put(140 + i * 12, 8);
  }
  // Only the first entry is enlarged, and the data grows with it so that the tag stays inside the
  // buffer and is counted.
  if (text_size > 8) {
    b.resize(data + text_size, 0);
    put(140, text_size);
  }
  return b;
}

TEST(IccConversion, HostileTagTablesAndTextAreRefusedBeforeParsing) {
  struct Case {
    Bytes profile;
    std::string warning;
  };
  // One case per refusal: one tag over the limit of 256, a repeated signature, and one byte over
  // the text limit.
  const Case cases[] = {
      {forged(257, 0), "failed to parse embedded ICC profile: profile tags exceed the supported layout"},
      {forged(3, 0, true), "failed to parse embedded ICC profile: profile tags exceed the supported layout"},
      {forged(1, 1'048'577), "failed to parse embedded ICC profile: profile text exceeds the supported size"},
  };
  for (const auto& c : cases) {
    const auto pixels = std::vector<std::uint8_t>{1, 2, 3};
    std::string written = log_after([&] { EXPECT_EQ(convert_embedded_icc_profile(rgb8(pixels), c.profile).data, pixels); });
    // The text proves which check refused the profile, as unchanged pixels alone would also result
    // from a failed parse.
    EXPECT_NE(written.find(c.warning), std::string::npos) << written;
    EXPECT_NE(written.find("orvi_image::color_management"), std::string::npos) << written;
  }
  // Exactly 1,048,576 text bytes pass the check (and then fail as a profile).
  std::string at_limit = log_after([] { convert_embedded_icc_profile(rgb8({1, 2, 3}), forged(1, 1'048'576)); });
  EXPECT_EQ(at_limit.find("profile text exceeds"), std::string::npos) << at_limit;
}

TEST(IccConversion, PqAndHlgProfilesAndMismatchedSpacesAreSkippedWithAWarning) {
  for (int code : {16, 18}) {
    const cmsVideoSignalType cicp{9, static_cast<cmsUInt8Number>(code), 0, 1};
    // The curve is a plain gamma of 2.4, so it is the cicp tag that must trigger the warning.
    const Bytes p = rgb_profile({0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}, 2.4, &cicp);
    const auto pixels = std::vector<std::uint8_t>{200, 50, 30};
    std::string written = log_after([&] { EXPECT_EQ(convert_embedded_icc_profile(rgb8(pixels), p).data, pixels); });
    EXPECT_NE(written.find("embedded ICC profile uses PQ/HLG transfer; skipping ICC transform because tone mapping "
                           "is not implemented"),
              std::string::npos)
        << written;
  }
  // A Lab profile parses and is neither sRGB nor PQ or HLG, so it gets as far as the colour space
  // comparison in transform_to_srgb.
  const Bytes lab = save(cmsCreateLab4Profile(nullptr));
  std::string written = log_after([&] { convert_embedded_icc_profile(rgb8({200, 50, 30}), lab); });
  EXPECT_NE(written.find("failed to convert embedded ICC profile to sRGB: "), std::string::npos) << written;
}

TEST(IccConversion, CacheKeepsEightProfilesLeastRecentlyUsedOut) {
  clear_profile_cache_for_test();
  std::vector<Bytes> profiles;
  for (int i = 0; i < 9; ++i) profiles.push_back(adobe_like(1.5 + 0.1 * i));
  for (int i = 0; i < 8; ++i) convert_embedded_icc_profile(rgb8({1, 2, 3}), profiles[i]);
  // Using profile 0 again makes the order 1 to 7, then 0. Adding profile 8 then evicts 1, leaving
  // 2 to 7, 0, 8, which the checks below confirm.
  convert_embedded_icc_profile(rgb8({1, 2, 3}), profiles[0]);
  convert_embedded_icc_profile(rgb8({1, 2, 3}), profiles[8]);
  const auto keys = profile_cache_keys_for_test();
  ASSERT_EQ(keys.size(), 8u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), profiles[1]), 0);
  EXPECT_EQ(keys.back(), profiles[8]);
  EXPECT_EQ(keys[keys.size() - 2], profiles[0]);

  // 4 MiB is cached, one byte more is not.
  clear_profile_cache_for_test();
  Bytes big = adobe_like();
  // Zero padding brings the profile to exactly the limit. The expected count of 1 also shows that
  // it still parses, since failures are not stored.
  big.resize(4'194'304, 0);
  convert_embedded_icc_profile(rgb8({1, 2, 3}), big);
  EXPECT_EQ(profile_cache_keys_for_test().size(), 1u);
  // One more byte makes a different key above the limit, so a count still at 1 means that it was
  // not added.
  big.push_back(0);
  convert_embedded_icc_profile(rgb8({1, 2, 3}), big);
  EXPECT_EQ(profile_cache_keys_for_test().size(), 1u);
}

// Ten profiles compete for eight places, so entries are evicted while other threads may still be
// using them.
TEST(IccConversion, ConcurrentConversionsAgree) {
  clear_profile_cache_for_test();
  std::vector<Bytes> profiles;
  for (int i = 0; i < 10; ++i) profiles.push_back(adobe_like(1.8 + 0.05 * i));
  const auto expected = convert_embedded_icc_profile(rgb8({200, 50, 30}), profiles[0]).data;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto& p = profiles[(t + i) % profiles.size()];
        auto out = convert_embedded_icc_profile(rgb8({200, 50, 30}), p);
        // Only profile 0 has a known result, and it is recognised by address. Each thread meets it
        // 5 times in 50 rounds, which makes 40 comparisons.
        if (&p == &profiles[0] && out.data != expected) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(profile_cache_keys_for_test().size(), 8u);
}

}  // namespace
}  // namespace avno::image
