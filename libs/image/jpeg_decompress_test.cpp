// JPEG files that end early, made at test time by libjpeg's compressor and decoded through
// decode_image: a file missing only its end marker is the whole picture, a file missing any of
// its picture data is refused; and a progressive file is held to the decoder's memory budget,
// its output counted at the scale it is decoded at. Its scans are tested in jpeg_scans_test.cpp.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/image/decode.h"
#include "libs/image/jpeg_decompress.h"
#include "libs/image/jpeg_fixture_test.h"

namespace avno::image {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Encoding;
using testing::encode;
using testing::markers;

Bytes first(const Bytes& file, std::size_t n) { return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)); }

// Cuts that each leave part of the picture out: at 5 to 90 %, a few bytes before the end of the
// last scan, before each later scan, and before a restart marker.
std::vector<std::pair<std::string, std::size_t>> cuts_into_picture_data(const Bytes& file) {
  std::vector<std::pair<std::string, std::size_t>> cuts;
  for (const double part : {0.05, 0.3, 0.6, 0.9})
    cuts.emplace_back("cut at " + std::to_string(part), static_cast<std::size_t>(file.size() * part));
  for (const std::size_t before_end : {1u, 3u, 8u})
    cuts.emplace_back(std::to_string(before_end) + " bytes of scan data missing", file.size() - 2 - before_end);
  const std::vector<std::size_t> scans = markers(file, 0xDA);
  for (std::size_t i = 1; i < scans.size(); ++i) cuts.emplace_back("cut before scan " + std::to_string(i + 1), scans[i]);
  for (std::uint8_t rst = 0xD0; rst <= 0xD7; ++rst) {
    const std::vector<std::size_t> at = markers(file, rst);
    if (!at.empty()) cuts.emplace_back("cut before a restart marker", at[at.size() / 2]);
  }
  return cuts;
}

constexpr const char* kCutShort =
    "decode error: JPEG: the file is cut short or damaged, so part of the picture is missing (Premature end of JPEG "
    "file)";

void expect_refused(const Bytes& file, const std::vector<std::pair<std::string, std::size_t>>& cuts) {
  for (const auto& [what, n] : cuts) {
    auto r = decode_image(first(file, n));
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode) << what;
    EXPECT_EQ(r.error().text(), kCutShort) << what;
  }
}

Encoding spectral_only(const char* name) {
  Encoding e{name, true};
  e.spectral_only = true;
  return e;
}

// A viewer shows a photo whose end marker (or its last byte) was lost in a copy: so does this
// decoder, with the same pixels. Any cut into the picture data is refused, also a few bytes
// before the end of the last scan and, for a progressive file, a cut between two scans: with
// spectral selection alone, a cut before the last component's scan leaves that component's AC
// coefficients never sent (where libjpeg's own script still owes them a last bit).
TEST(JpegEnd, OnlyAMissingEndMarkerLosesNothing) {
  const Encoding encodings[] = {{"baseline"},
                                {"progressive", true},
                                {"baseline with restart markers", false, 7},
                                {"progressive 4:4:4", true, 0, true},
                                spectral_only("progressive without successive approximation")};
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(e.name);
    const Bytes file = encode(e, 480, 320);
    ASSERT_GT(file.size(), 20000u);
    ASSERT_EQ(file[file.size() - 2], 0xFF);
    ASSERT_EQ(file[file.size() - 1], 0xD9);
    auto whole = decode_image(file);
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    for (const std::size_t missing : {1u, 2u}) {
      auto r = decode_image(first(file, file.size() - missing));
      ASSERT_TRUE(r.has_value()) << "minus " << missing << ": " << r.error().text();
      EXPECT_EQ(r->pixels, whole->pixels) << "minus " << missing;
    }

    expect_refused(file, cuts_into_picture_data(file));
  }
}

// Arithmetic decoding goes on past the end with zeros and no warning: its cuts are refused all
// the same.
TEST(JpegEnd, ArithmeticCodedFilesThatEndEarlyAreRefused) {
  for (const Encoding& e : {Encoding{"sequential", false, 0, false, true}, Encoding{"progressive", true, 0, false, true}}) {
    SCOPED_TRACE(e.name);
    const Bytes file = encode(e, 480, 320);
    ASSERT_TRUE(decode_image(file).has_value());
    expect_refused(file, cuts_into_picture_data(file));
  }
}

// Components in scans of their own: a file cut before its last component's scan is missing
// that component, whatever its end looks like.
TEST(JpegEnd, ASequentialFileCutBeforeAComponentsScanIsRefused) {
  Encoding e{"a scan per component"};
  e.scan_per_component = true;
  const Bytes file = encode(e, 64, 48);
  ASSERT_TRUE(decode_image(file).has_value());
  const std::vector<std::size_t> scans = markers(file, 0xDA);
  ASSERT_EQ(scans.size(), 3u);
  expect_refused(file, {{"cut before scan 2", scans[1]}, {"cut before scan 3", scans[2]}});
}

// A small progressive file whose frame header announces `width` x `height`: a few kilobytes
// that the decoder takes for a picture of that size.
Bytes announcing(bool full_chroma, std::uint16_t width, std::uint16_t height) {
  Bytes file = encode({"small", true, 0, full_chroma}, 64, 64);
  const std::vector<std::size_t> frame = markers(file, 0xC2);
  EXPECT_EQ(frame.size(), 1u);
  if (frame.size() != 1) return file;
  // The frame header: marker, length, precision, then height and width.
  const std::size_t at = frame[0] + 5;
  file[at] = static_cast<std::uint8_t>(height >> 8), file[at + 1] = static_cast<std::uint8_t>(height & 0xFF);
  file[at + 2] = static_cast<std::uint8_t>(width >> 8), file[at + 3] = static_cast<std::uint8_t>(width & 0xFF);
  return file;
}

// A progressive file is held whole as coefficients, two bytes a sample at full size, until its
// last scan arrives: a header announcing 13000 x 13000 (a few kilobytes of file) is refused as
// too large before libjpeg allocates a gigabyte for it, although its RGB output would fit.
TEST(JpegEnd, ProgressiveCoefficientsStayWithinTheDecodeBudget) {
  for (const bool full_chroma : {false, true}) {
    SCOPED_TRACE(full_chroma ? "4:4:4" : "4:2:0");
    auto r = decode_image(announcing(full_chroma, 13000, 13000));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::too_large) << r.error().text();
    EXPECT_EQ(r.error().text(), "image too large");
  }
}

// The coefficients and the output together: a 12000 x 8000 progressive 4:2:0 photo needs
// 288 MB of each at full size, over the budget, but decoded at 1/8 for a preview its output is
// 4.5 MB. Past the size check, these files fail as cut short, since their data is a small
// picture's.
TEST(JpegEnd, AProgressivePhotoDecodedAtAReducedScaleCountsItsOutputAtThatScale) {
  struct Case {
    const char* name;
    bool full_chroma;
    std::uint16_t width, height;
    std::uint32_t min_long_edge;
    bool too_large;
  };
  const Case cases[] = {
      {"4:2:0 12000x8000 at full size", false, 12000, 8000, 0, true},
      {"4:2:0 12000x8000 at 1/8", false, 12000, 8000, 1500, false},
      {"4:4:4 13000x13000 at 1/8: its coefficients alone are over", true, 13000, 13000, 1625, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::pair<std::uint32_t, std::uint32_t> full{0, 0};
    auto r = decode_image_for_shrink(announcing(c.full_chroma, c.width, c.height), c.min_long_edge, &full);
    ASSERT_FALSE(r.has_value());
    if (c.too_large) {
      EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::too_large) << r.error().text();
    } else {
      EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode) << r.error().text();
      EXPECT_TRUE(r.error().text().starts_with("decode error: JPEG: the file is cut short or damaged"))
          << r.error().text();
    }
  }
}

}  // namespace
}  // namespace avno::image
