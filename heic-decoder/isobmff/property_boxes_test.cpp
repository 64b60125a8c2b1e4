/*
 * Exercises the property box parsers on hand-built payloads, checking both the decoded fields and
 * the exact error text. A payload is wrapped in a real box and read back through read_boxes, so
 * the parsers see the same kind of record as they do in a file. The box starts at offset 0 and its
 * payload at 8, so an expected offset is 8 plus the position in the payload.
 */
#include "heic-decoder/isobmff/property_boxes.h"

#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::isobmff {
namespace {
using testing::Buf;
using testing::W;

// Keeps the bytes alive for the record that borrows them; the box starts at offset 0, so its
// payload starts at 8.
struct Prop {
  // The record's payload points into this buffer, so a copy of a Prop would still refer to the
  // original's bytes.
  Buf bytes;
  BoxRecord record;
  Prop(std::string_view type, const Buf& payload) : bytes(testing::box(type, payload)) {
    // The result is dereferenced without a test, which relies on the builder producing one
    // well-formed box.
    record = read_boxes(bytes, 0)->at(0);
  }
};

// Gives the structured form of an error, with field names and numbers, where message() gives the
// sentence meant for people. Some tests check both.
template <class T, class E>
std::string boxes_failure(const std::expected<T, E>& r) {
  return r.has_value() ? "ok" : debug_string(r.error());
}

TEST(Av1c, FieldsAndFailures) {
  // 0xFF is the marker plus version 127. 0x2D splits into profile 1 and level 13. 0xD6 is 1101
  // 0110: tier, high depth, monochrome and vertical subsampling set, position 2. 0x1A has the
  // presence bit set and 10 in its low half. The temporary Prop is gone after this line, which is
  // fine because the result owns its bytes.
  auto r = parse_av1c(Prop("av1C", W{}.u8(0xFF).u8(0x2D).u8(0xD6).u8(0x1A).u8(0x0A).u8(0x0B)).record);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->version, 127);
  EXPECT_EQ(r->seq_profile, 1);
  EXPECT_EQ(r->seq_level_idx_0, 13);
  EXPECT_TRUE(r->seq_tier_0 && r->high_bitdepth && r->monochrome && r->chroma_subsampling_y);
  EXPECT_FALSE(r->twelve_bit || r->chroma_subsampling_x);
  EXPECT_EQ(r->chroma_sample_position, 2);
  EXPECT_EQ(r->initial_presentation_delay_minus_one, 10);
  EXPECT_EQ(r->config_obus, (Buf{0x0A, 0x0B}));
  // The low half of the last byte is again 10, but the presence bit is clear, so no delay may be
  // reported.
  auto plain = parse_av1c(Prop("av1C", W{}.u8(0x81).u8(0).u8(0).u8(0x0A)).record);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->initial_presentation_delay_minus_one.has_value());
  EXPECT_TRUE(plain->config_obus.empty());

  const auto marker = parse_av1c(Prop("av1C", W{}.u8(0x01).u8(0).u8(0).u8(0)).record);
  EXPECT_EQ(boxes_failure(marker), "InvalidMarkerBit { offset: 8, value: 1 }");
  EXPECT_EQ(message(marker.error()), "av1C marker bit not set at offset 8 (first byte: 0x01)");
  EXPECT_EQ(boxes_failure(parse_av1c(Prop("av1C", W{}.u8(0x81)).record)), "PayloadTooSmall { offset: 8, available: 1, required: 4 }");
  // The type is checked before the length, so an empty hvcC is refused for its type. This error
  // carries the start of the box, 0, and not the payload offset. The four numbers are the bytes of
  // "hvcC".
  EXPECT_EQ(boxes_failure(parse_av1c(Prop("hvcC", {}).record)), "UnexpectedBoxType { offset: 0, actual: FourCc([104, 118, 99, 67]) }");
}

TEST(Clap, DenominatorsAndLength) {
  auto body = [](std::uint32_t wden, std::uint32_t hden) {
    return W{}.u32(100).u32(wden).u32(50).u32(hden).u32(0xFFFFFFFF).u32(2).u32(0).u32(1);
  };
  // The extra 8 bytes after the 32 required ones must be ignored.
  auto ok = parse_clap(Prop("clap", W{body(1, 1)}.u64(0)).record);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->horizontal_offset_num, -1);
  EXPECT_EQ(ok->clean_aperture_height_num, 50u);
  // Both denominators are zero and the width is named, since it comes first in the box. Its offset
  // is 8 + 4 = 12.
  const auto zero = parse_clap(Prop("clap", body(0, 0)).record);
  EXPECT_EQ(boxes_failure(zero), "ZeroDenominator { offset: 12, field: \"clean_aperture_width_den\" }");
  EXPECT_EQ(message(zero.error()), "clap field clean_aperture_width_den has zero denominator at offset 12");
  EXPECT_EQ(boxes_failure(parse_clap(Prop("clap", Buf(31, 1)).record)), "PayloadTooSmall { offset: 8, available: 31, required: 32 }");
}

TEST(Colr, Kinds) {
  // Changes just the matrix coefficient, because nclc derives full range from it: 0 means full,
  // anything else does not.
  auto nclc = [](std::uint16_t mc) { return parse_colr(Prop("colr", W{}.str("nclc").u16(1).u16(13).u16(mc)).record); };
  EXPECT_TRUE(std::get<NclxColour>(nclc(0)->kind).full_range_flag);
  EXPECT_FALSE(std::get<NclxColour>(nclc(1)->kind).full_range_flag);
  // 0x7F sets every bit except the top one, so the flag must come from the top bit and not from a
  // non-zero byte.
  auto nclx = parse_colr(Prop("colr", W{}.str("nclx").u16(9).u16(16).u16(9).u8(0x7F)).record);
  ASSERT_TRUE(nclx.has_value());
  const auto& c = std::get<NclxColour>(nclx->kind);
  EXPECT_EQ(c.transfer_characteristics, 16);
  EXPECT_FALSE(c.full_range_flag);
  // A profile type with nothing after it is valid and gives an empty profile.
  auto prof = parse_colr(Prop("colr", W{}.str("prof")).record);
  ASSERT_TRUE(prof.has_value());
  EXPECT_TRUE(std::get<IccColour>(prof->kind).icc_profile.empty());
  auto ricc = parse_colr(Prop("colr", W{}.str("rICC").u8(7)).record);
  EXPECT_EQ(std::get<IccColour>(ricc->kind).icc_profile, Buf{7});

  // Six bytes would satisfy nclc but lack the range byte of nclx. The offset is 12 because sizes
  // are counted from after the 4-byte type.
  EXPECT_EQ(boxes_failure(parse_colr(Prop("colr", W{}.str("nclx").u16(1).u16(1).u16(1)).record)),
            "PayloadTooSmall { offset: 12, context: \"nclx_profile\", available: 6, required: 7 }");
  EXPECT_EQ(boxes_failure(parse_colr(Prop("colr", W{}.str("nclc").u16(1)).record)),
            "PayloadTooSmall { offset: 12, context: \"nclc_profile\", available: 2, required: 6 }");
  const auto unknown = parse_colr(Prop("colr", W{}.str("abcd")).record);
  EXPECT_EQ(message(unknown.error()), "colr box at offset 8 has unsupported colour type abcd");
  EXPECT_EQ(boxes_failure(parse_colr(Prop("colr", W{}.str("nc")).record)),
            "PayloadTooSmall { offset: 8, context: \"colour_type\", available: 2, required: 4 }");
}

// The 23-byte fixed part of an hvcC with a chosen byte 17 and byte 21.
W hvcc_fixed(std::uint8_t arrays, std::uint8_t b17 = 0xF8, std::uint8_t b21 = 0x0F) {
  W w;
  // 0x61 packs profile space 1, tier flag 1 and profile 1. The constraint flags are 0xB0 and five
  // zero bytes, 90 is the level, and the low bits of 0xFD give chroma format 1.
  w.u8(1).u8(0x61).u32(0x60000000).u8(0xB0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(90).u16(0xF000)
      .u8(0xFC).u8(0xFD).u8(b17).u8(0xF8).u16(0).u8(b21).u8(arrays);
  return w;
}

TEST(Hvcc, FixedPartAndArrays) {
  // 0xFA gives a luma depth of 2 + 8 = 10. 0xFF fills the packed byte: frame rate 3, 7 layers,
  // nested, and a length size of 3 + 1 = 4.
  auto fixed = parse_hvcc(Prop("hvcC", hvcc_fixed(0, 0xFA, 0xFF)).record);
  ASSERT_TRUE(fixed.has_value()) << message(fixed.error());
  EXPECT_EQ(fixed->general_profile_space, 1);
  EXPECT_TRUE(fixed->general_tier_flag);
  EXPECT_EQ(fixed->general_profile_idc, 1);
  EXPECT_EQ(fixed->general_constraint_indicator_flags[0], 0xB0);
  EXPECT_EQ(fixed->general_level_idc, 90);
  EXPECT_EQ(fixed->chroma_format, 1);
  EXPECT_EQ(fixed->bit_depth_luma, 10);
  EXPECT_EQ(fixed->constant_frame_rate, 3);
  EXPECT_EQ(fixed->num_temporal_layers, 7);
  EXPECT_TRUE(fixed->temporal_id_nested);
  EXPECT_EQ(fixed->nal_length_size, 4);
  EXPECT_TRUE(fixed->nal_arrays.empty());

  // One array of units with lengths 0, 5, 0: only the 5-byte unit is kept.
  auto units = parse_hvcc(Prop("hvcC", W{hvcc_fixed(1)}.u8(0xA1).u16(3).u16(0).u16(5).str("abcde").u16(0)).record);
  ASSERT_TRUE(units.has_value()) << message(units.error());
  ASSERT_EQ(units->nal_arrays.size(), 1u);
  EXPECT_EQ(units->nal_arrays[0].nal_unit_type, 0x21);
  ASSERT_EQ(units->nal_arrays[0].nal_units.size(), 1u);
  EXPECT_EQ(units->nal_arrays[0].nal_units[0], (Buf{'a', 'b', 'c', 'd', 'e'}));
}

TEST(Hvcc, Failures) {
  // Drops the array count, the last byte of the fixed part, so the error falls at 8 + 22 = 30.
  Buf short22 = hvcc_fixed(0);
  short22.pop_back();
  struct Case { const char* name; Buf payload; std::string expect; };
  // Offsets show how far parsing got. The cut flags start after 1 + 1 + 4 bytes, at 14. The
  // 65535-unit row holds two empty units, so the third length is missing at 8 + 23 + 3 + 4 = 38.
  // In the last row the unit's data starts at 8 + 23 + 3 + 2 = 36, with 1 byte for a length of 9.
  const Case cases[] = {
      {"empty", {}, "PayloadTooSmall { offset: 8, context: \"configurationVersion\", available: 0, required: 1 }"},
      {"version 0", W{}.u8(0), "UnsupportedConfigurationVersion { offset: 8, version: 0 }"},
      {"22 bytes", short22, "PayloadTooSmall { offset: 30, context: \"num_of_arrays\", available: 0, required: 1 }"},
      {"constraint flags cut", W{}.u8(1).u8(0).u32(0).u8(0), "PayloadTooSmall { offset: 14, context: \"general_constraint_indicator_flags\", available: 1, required: 6 }"},
      {"many empty units in a short payload", W{hvcc_fixed(1)}.u8(0x20).u16(65535).u16(0).u16(0),
       "PayloadTooSmall { offset: 38, context: \"nal_unit_length\", available: 0, required: 2 }"},
      {"unit longer than the payload", W{hvcc_fixed(1)}.u8(0x20).u16(1).u16(9).u8(1),
       "PayloadTooSmall { offset: 36, context: \"nal_unit_data\", available: 1, required: 9 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boxes_failure(parse_hvcc(Prop("hvcC", c.payload).record)), c.expect);
  }
  EXPECT_EQ(message(parse_hvcc(Prop("hvcC", W{}.u8(0)).record).error()),
            "hvcC box at offset 8 has unsupported configurationVersion 0");
}

TEST(Ispe, ExtentsAndFailures) {
  // The word 1 is version 0 with flags 1. The zero height is accepted, because the parser does not
  // judge dimensions.
  auto r = parse_ispe(Prop("ispe", W{}.u32(1).u32(640).u32(0)).record);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->flags, 1u);
  EXPECT_EQ(r->image_width, 640u);
  EXPECT_EQ(r->image_height, 0u);
  // The version is the top byte of the word, so 0x01000000 is version 1 with no flags.
  EXPECT_EQ(boxes_failure(parse_ispe(Prop("ispe", W{}.u32(0x01000000).u32(1).u32(1)).record)), "UnsupportedVersion { offset: 8, version: 1 }");
  // Eleven bytes: the 4-byte word, a full width and three of the four height bytes. That leaves 7
  // of the 8 bytes needed after offset 12.
  const auto short11 = parse_ispe(Prop("ispe", W{}.u32(0).u32(1).u16(1).u8(1)).record);
  EXPECT_EQ(boxes_failure(short11), "PayloadTooSmall { offset: 12, available: 7, required: 8 }");
  EXPECT_EQ(message(short11.error()), "ispe payload too small at offset 12 (available: 7 bytes, required: 8)");
  // One byte cannot hold the version word, so the failure arrives wrapped as a full-box error, and
  // source() must expose the inner cause.
  const auto full = parse_ispe(Prop("ispe", W{}.u8(0)).record);
  EXPECT_EQ(boxes_failure(full), "FullBox(PayloadTooSmall { offset: 8, available: 1 })");
  EXPECT_FALSE(std::holds_alternative<std::monostate>(source(full.error())));
}

}  // namespace
}  // namespace avno::isobmff
