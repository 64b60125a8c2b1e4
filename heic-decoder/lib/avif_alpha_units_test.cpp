// Alpha composition, auxC recognition, the AV1 OBU preflight, plane copies and the choice of
// the planar AVIF route, on small hand-made inputs.
#include <gtest/gtest.h>

#include "heic-decoder/lib/alpha_composition.h"
#include "heic-decoder/lib/auxiliary_alpha.h"
#include "heic-decoder/lib/avif_item_decode.h"
#include "heic-decoder/lib/avif_storage.h"

namespace avno::heic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs one pixel through both widths for each depth. The colour bytes are preset to distinct
// values, so the comparisons also show that only the alpha position changes.
TEST(AlphaComposition, RescalesEachDepth) {
  struct Case {
    std::uint8_t depth;
    std::uint16_t sample;
    std::uint8_t as8;
    // Repeating the bits of a 10-bit 512 gives 512 * 64 + 512 / 16 = 32800; a 12-bit 2048 gives
    // 2048 * 16 + 2048 / 256 = 32776.
    std::uint16_t as16;
  };
  // Below 8 bits the bits are repeated until all 16 are filled, so full scale is opaque at
  // every depth (a 1-bit 1, a 3-bit 7 and a 4-bit 15 all give 65535).
  const Case cases[] = {
      {8, 200, 200, 51400}, {10, 1023, 255, 65535}, {10, 512, 128, 32800}, {12, 2048, 128, 32776},
      {16, 65535, 255, 65535}, {16, 12345, 48, 12345}, {1, 1, 255, 65535}, {3, 7, 255, 65535},
      {4, 15, 255, 65535}, {10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The cast makes the trace print a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.depth));
    const AlphaPlane alpha{{c.sample}, 1, 1, c.depth};
    Bytes rgba8{1, 2, 3, 4};
    ASSERT_TRUE(compose_alpha_rgba8(rgba8, 1, 1, alpha).has_value());
    EXPECT_EQ(rgba8, (Bytes{1, 2, 3, c.as8}));
    Bytes rgba16{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(compose_alpha_rgba16(rgba16, 1, 1, alpha).has_value());
    EXPECT_EQ(rgba16, (Bytes{1, 2, 3, 4, 5, 6, static_cast<std::uint8_t>(c.as16 & 0xFF), static_cast<std::uint8_t>(c.as16 >> 8)}));
  }
}

// The second case has a wrong depth as well as a wrong sample count and expects the depth message,
// which pins the order of the checks: dimensions, depth, plane samples, output size.
TEST(AlphaComposition, EveryCheckRunsBeforeTheFirstWrite) {
  struct Case {
    AlphaPlane alpha;
    std::size_t output_bytes;
    const char* text;
  };
  const Case cases[] = {
      // One row short, although its sample count happens to be width x height.
      {{std::vector<std::uint16_t>(6), 3, 2, 8}, 24, "decoded HEVC frame is invalid: auxiliary alpha plane dimensions 3x2 do not match primary image 2x3"},
      {{std::vector<std::uint16_t>(5), 2, 3, 0}, 24, "decoded HEVC frame is invalid: auxiliary alpha bit depth 0 is outside supported range 1..=16"},
      {{std::vector<std::uint16_t>(5), 2, 3, 8}, 24, "decoded HEVC frame is invalid: auxiliary alpha plane has 5 samples, expected 6"},
      {{std::vector<std::uint16_t>(6), 2, 3, 8}, 20, "decoded HEVC frame is invalid: RGBA8 alpha composition input has 20 samples, expected 24"},
  };
  for (const Case& c : cases) {
    // The buffer is filled with 7 while the alpha samples are all 0, so even one early write would
    // show in the final comparison.
    Bytes out(c.output_bytes, 7);
    auto r = compose_alpha_rgba8(out, 2, 3, c.alpha);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), c.text);
    EXPECT_EQ(out, Bytes(c.output_bytes, 7));
  }
  // 40 bytes are 20 samples of 16 bits, whereas 2x3 pixels need 24 samples, or 48 bytes.
  Bytes wide(40, 7);
  EXPECT_EQ(message(compose_alpha_rgba16(wide, 2, 3, {std::vector<std::uint16_t>(6), 2, 3, 10}).error()),
            "decoded HEVC frame is invalid: RGBA16 alpha composition input has 20 samples, expected 24");
  // An image of no pixels is valid: every count is 0 and the write loop doesn't run.
  Bytes empty;
  EXPECT_TRUE(compose_alpha_rgba8(empty, 0, 0, {{}, 0, 0, 8}).has_value());
}

isobmff::BoxRecord auxc(const Bytes& payload) {
  isobmff::BoxRecord r;
  r.box_type = isobmff::FourCc::of("auxC");
  r.payload = payload;
  return r;
}

// Builds the version, three zero flag bytes and the URN. No terminating zero is added, so a case
// that wants one passes it in tail, as a string_view literal because a plain C string would end at
// that zero.
Bytes auxc_payload(std::uint8_t version, std::string_view urn, std::string_view tail = {}) {
  Bytes p{version, 0, 0, 0};
  p.insert(p.end(), urn.begin(), urn.end());
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

// The refused cases cover another auxiliary type, wrong case, a nonzero version, one extra
// character after a valid URN, and a payload with no string at all.
TEST(AuxiliaryAlpha, OnlyTheThreeAlphaUrnsQualify) {
  using namespace std::string_view_literals;
  const std::pair<Bytes, bool> cases[] = {
      {auxc_payload(0, "urn:mpeg:hevc:2015:auxid:1"), true},  // no terminating zero
      {auxc_payload(0, "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha", "\0subtype"sv), true},
      {auxc_payload(0, "urn:mpeg:avc:2015:auxid:1", "\0"sv), true},
      {auxc_payload(0, "urn:mpeg:hevc:2015:auxid:2"), false},  // a depth map
      {auxc_payload(0, "URN:MPEG:HEVC:2015:AUXID:1"), false},
      {auxc_payload(1, "urn:mpeg:hevc:2015:auxid:1"), false},
      {auxc_payload(0, "urn:mpeg:hevc:2015:auxid:1x"), false},
      {Bytes{0, 0, 0, 0}, false},
  };
  for (const auto& [payload, qualifies] : cases) EXPECT_EQ(is_alpha_auxc(auxc(payload)), qualifies);
}

// A stream without a usable sequence header gets its own message, while the four malformed ones
// share a single text and code.
TEST(AvifPlanes, GeometryPreflightRefusesMalformedObuStreams) {
  const std::string malformed = "dav1d API call AV1 geometry preflight failed with code -22";
  const std::pair<Bytes, std::string> cases[] = {
      {{0x32, 0x01, 0x00}, "AV1 sequence header not found in av1C configOBUs or primary item payload"},  // frame first
      {{0x34}, malformed},                                    // extension byte missing
      {{0x0A, 0x05, 0x00}, malformed},                        // size past the end
      {{0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, malformed},  // size field of 9 bytes
      {{0x0A, 0x01, 0xFF}, malformed},                        // a sequence header that does not parse
  };
  for (const auto& [stream, text] : cases) {
    auto r = av1_geometry_preflight(stream);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), text);
  }
  // No frame header: no size, and no error.
  for (const Bytes& quiet : {Bytes{}, Bytes{0x12, 0x00}}) {
    auto r = av1_geometry_preflight(quiet);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
}

// The 9 that ends each row in memory is padding; it would turn up in the copy if rows were taken
// as contiguous.
TEST(AvifPlanes, PlaneCopiesFollowTheirStride) {
  const Bytes rows{1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9};  // three rows of three samples, stride 4
  auto padded = copy_av1_plane(rows.data(), 4, 3, 3, 1, "Y");
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(std::get<0>(padded->storage), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A negative stride starts at the last row in memory, here offset 8, and steps back 4 bytes a
  // row, so the rows come out as 7, 4 and 1 first.
  auto upwards = copy_av1_plane(rows.data() + 8, -4, 3, 3, 1, "Y");
  ASSERT_TRUE(upwards.has_value());
  EXPECT_EQ(std::get<0>(upwards->storage), (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  // Three samples of 2 bytes need 6 bytes a row, more than the stride of 4.
  EXPECT_EQ(message(copy_av1_plane(rows.data(), 4, 3, 3, 2, "U").error()),
            "decoded AV1 U plane stride 4 is smaller than required row bytes 6");
  // The storage type must agree with the depth in both directions: 8 bits needs u8 and 10 bits
  // needs u16. Widening changes the type only, so 255 stays 255 and isn't scaled.
  EXPECT_EQ(message(widen_av1_plane(std::vector<std::uint8_t>{1}, 10, "Y").error()),
            "decoded AV1 Y plane has sample type u8, expected u16");
  EXPECT_EQ(message(widen_av1_plane(std::vector<std::uint16_t>{1}, 8, "A").error()),
            "decoded AV1 A plane has sample type u16, expected u8");
  EXPECT_EQ(*widen_av1_plane(std::vector<std::uint8_t>{255, 0}, 8, "Y"), (std::vector<std::uint16_t>{255, 0}));
}

TEST(AvifPlanes, ColourOverrideAndPlanarRoute) {
  // Code points of 2 with full range give no override, but the same code points with limited range
  // do, because the range alone has to be carried on.
  EXPECT_FALSE(nclx_override(isobmff::NclxColour{2, 2, 2, true}).has_value());
  const auto limited = nclx_override(isobmff::NclxColour{2, 2, 2, false});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->matrix_coefficients, 2);
  EXPECT_TRUE(limited->limited_range);
  EXPECT_FALSE(nclx_override(isobmff::NclxColour{1, 13, 1, true})->limited_range);

  auto rot = [](std::uint16_t degrees) {
    isobmff::ItemTransform t;
    t.kind = isobmff::TransformKind::Rotation;
    t.rotation_ccw_degrees = degrees;
    return t;
  };
  auto mirror = [](std::uint8_t axis) {
    isobmff::ItemTransform t;
    t.kind = isobmff::TransformKind::Mirror;
    t.vertical_axis = axis;
    return t;
  };
  // In these cases prefix is the whole length of the list when some transform would break the
  // chroma pairing, and 0 when none would.
  struct Case {
    ChromaLayout layout;
    std::uint32_t w, h;
    std::vector<isobmff::ItemTransform> transforms;
    std::size_t prefix;
  };
  // A quarter turn of 90 degrees counterclockwise sends column x to row width - 1 - x. At width
  // 64, columns 0 and 1 land on rows 63 and 62, still one 4:2:0 pair; at width 65 they land on 64
  // and 63 and are split. A turn of 270 degrees reverses the rows instead, so there an odd height
  // is the obstacle. 4:2:2 halves only the width, which a quarter turn would move to the other
  // axis.
  const Case cases[] = {
      {ChromaLayout::Yuv420, 64, 48, {rot(90)}, 0},
      {ChromaLayout::Yuv420, 65, 48, {rot(90)}, 1},
      {ChromaLayout::Yuv420, 64, 49, {rot(90)}, 0},
      {ChromaLayout::Yuv420, 64, 49, {rot(270)}, 1},
      {ChromaLayout::Yuv420, 64, 49, {rot(90), rot(90)}, 2},  // the first turn makes the width odd
      {ChromaLayout::Yuv422, 64, 48, {rot(90)}, 1},
      {ChromaLayout::Yuv422, 64, 49, {rot(180), mirror(1)}, 0},
      {ChromaLayout::Yuv422, 65, 48, {mirror(1)}, 0},
      {ChromaLayout::Yuv422, 65, 48, {mirror(0)}, 1},
      {ChromaLayout::Yuv444, 65, 49, {rot(90), mirror(0)}, 0},
      {ChromaLayout::Yuv400, 65, 49, {rot(90)}, 0},
      {ChromaLayout::Yuv420, 65, 49, {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(planar_transform_prefix_len(c.layout, c.w, c.h, c.transforms), c.prefix);
}

}  // namespace
}  // namespace avno::heic
