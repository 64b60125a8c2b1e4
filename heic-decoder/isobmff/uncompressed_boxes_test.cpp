/*
 * Checks parse_cmpd and parse_uncc on small boxes built in memory. Each box starts at offset 0
 * with an 8-byte header, so payload byte k is at offset 8 + k in the expected errors. Failures are
 * compared through their debug text, which fixes the kind of error, its offset and its values at
 * once.
 */
#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/isobmff/property_boxes.h"

namespace avno::isobmff {
namespace {
using testing::Buf;
using testing::W;

// Keeps the box's bytes next to the record read from them, so a payload that refers to the buffer
// stays usable while the parser runs. The result of read_boxes is used unchecked, as the builder
// is expected to give one well-formed box.
struct BoxesProp {
  Buf bytes;
  BoxRecord record;
  BoxesProp(std::string_view type, const Buf& payload) : bytes(testing::box(type, payload)) {
    record = read_boxes(bytes, 0)->at(0);
  }
};

// Success becomes the text "ok", so a parse that should have failed shows up as a plain string
// mismatch.
template <class T, class E>
std::string uncompressed_failure(const std::expected<T, E>& r) {
  return r.has_value() ? "ok" : debug_string(r.error());
}

TEST(Cmpd, ComponentsAndUris) {
  // Three cases in one payload: type 1 has no URI, 0x8000 is followed by a terminated one, and
  // 0x8001 stands at the very end with no bytes left.
  auto r = parse_cmpd(BoxesProp("cmpd", W{}.u32(3).u16(1).u16(0x8000).cstr("urn:a").u16(0x8001)).record);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  ASSERT_EQ(r->components.size(), 3u);
  EXPECT_FALSE(r->components[0].component_type_uri.has_value());
  EXPECT_EQ(r->components[1].component_type_uri, "urn:a");
  EXPECT_EQ(r->components[2].component_type_uri, "") << "a URI at the very end is empty";
  // With no terminator, the URI runs to the end of the payload and is not an error.
  auto unterminated = parse_cmpd(BoxesProp("cmpd", W{}.u32(1).u16(0x8000).str("abcde")).record);
  EXPECT_EQ(unterminated->components[0].component_type_uri, "abcde");

  // The second type is missing at 8 (header) + 4 (count) + 2 (first type) = 14.
  EXPECT_EQ(uncompressed_failure(parse_cmpd(BoxesProp("cmpd", W{}.u32(2).u16(1)).record)),
            "PayloadTooSmall { offset: 14, context: \"component_type\", available: 0, required: 2 }");
  // A huge count in a short payload fails at the first missing component.
  EXPECT_EQ(uncompressed_failure(parse_cmpd(BoxesProp("cmpd", W{}.u32(0xFFFFFFFF)).record)),
            "PayloadTooSmall { offset: 12, context: \"component_type\", available: 0, required: 2 }");
}

// A version 0 uncC with one RGB-like component and the given layout bytes.
Buf uncc_v0(std::uint8_t format, std::uint8_t sampling, std::uint8_t interleave, std::uint32_t cols) {
  // Gives 41 payload bytes. In file offsets the component starts at 20 with its format at 23, then
  // come sampling at 25, interleave at 26, flags at 28 and the column count at 41. The failure
  // table below depends on these positions.
  return W{}.u32(0).u32(0).u32(1).u16(0).u8(7).u8(format).u8(0)
      .u8(sampling).u8(interleave).u8(0).u8(0xA8).u32(3).u32(0).u32(0).u32(cols).u32(0);
}

TEST(Uncc, Version0Layout) {
  // 0xFFFFFFFE is the largest stored column count that is accepted, as the real count 4294967295
  // just fits 32 bits.
  auto r = parse_uncc(BoxesProp("uncC", uncc_v0(0, 1, 1, 0xFFFFFFFE)).record);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  ASSERT_EQ(r->components.size(), 1u);
  EXPECT_EQ(r->components[0].component_bit_depth, 8);
  EXPECT_EQ(r->sampling_type, 1);
  EXPECT_TRUE(r->components_little_endian && r->block_little_endian && r->pad_unknown);
  EXPECT_FALSE(r->block_pad_lsb || r->block_reversed);
  EXPECT_EQ(r->pixel_size, 3u);
  EXPECT_EQ(r->num_tile_cols, 4294967295u);
  EXPECT_EQ(r->num_tile_rows, 1u);

  // Eight bytes are a complete version 1 payload: no components or layout follow, and the tile
  // count keeps its default of 1.
  auto v1 = parse_uncc(BoxesProp("uncC", W{}.u32(0x01000000).str("rgb3")).record);
  ASSERT_TRUE(v1.has_value());
  EXPECT_TRUE(v1->components.empty());
  EXPECT_EQ(v1->num_tile_cols, 1u);
}

// Several rows fix which check wins. Version 5 with three profile bytes reports the short profile,
// and an empty component list still fails at sampling_type, at 8 + 12 = 20.
TEST(Uncc, Failures) {
  struct Case { const char* name; Buf payload; std::string expect; };
  const Case cases[] = {
      {"full box", W{}.u8(0), "FullBox(PayloadTooSmall { offset: 8, available: 1 })"},
      {"no profile, any version", W{}.u32(0x05000000).u8(1).u8(2).u8(3),
       "PayloadTooSmall { offset: 12, context: \"profile\", available: 3, required: 4 }"},
      {"unknown version 1 profile", W{}.u32(0x01000000).str("abcd"),
       "UnknownVersion1Profile { offset: 12, profile: FourCc([97, 98, 99, 100]) }"},
      {"version 2", W{}.u32(0x02000000).str("rgb3"), "UnsupportedVersion { offset: 8, version: 2 }"},
      {"no components still needs the layout", W{}.u32(0).str("rgb3").u32(0),
       "PayloadTooSmall { offset: 20, context: \"sampling_type\", available: 0, required: 1 }"},
      {"component format 4", uncc_v0(4, 0, 0, 0), "InvalidComponentFormat { offset: 23, component_format: 4 }"},
      {"sampling type 4", uncc_v0(0, 4, 0, 0), "InvalidSamplingType { offset: 25, sampling_type: 4 }"},
      {"interleave type 6", uncc_v0(0, 0, 6, 0), "InvalidInterleaveType { offset: 26, interleave_type: 6 }"},
      {"column count overflows", uncc_v0(0, 0, 0, 0xFFFFFFFF),
       "InvalidTileCount { offset: 41, axis: \"column\", value: 4294967295 }"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure, since the payload bytes would not identify it.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uncompressed_failure(parse_uncc(BoxesProp("uncC", c.payload).record)), c.expect);
  }
  Buf bad_sampling_and_short = uncc_v0(0, 9, 0, 0);
  // Leaves 21 of 41 bytes, so the payload ends right after the flags. Sampling type 9 must be
  // reported before the missing pixel_size, which shows that the value is checked as soon as it is
  // read.
  bad_sampling_and_short.resize(bad_sampling_and_short.size() - 20);
  const auto e = parse_uncc(BoxesProp("uncC", bad_sampling_and_short).record);
  EXPECT_EQ(message(e.error()), "uncC payload at offset 25 has invalid sampling_type 9");
  EXPECT_EQ(message(parse_uncc(BoxesProp("uncC", uncc_v0(0, 0, 0, 0xFFFFFFFF)).record).error()),
            "uncC payload at offset 41 has invalid column tile count value 4294967295");
}

}  // namespace
}  // namespace avno::isobmff
