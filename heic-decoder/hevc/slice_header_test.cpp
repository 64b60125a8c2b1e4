/*
 * Checks slice header parsing against headers written bit by bit. make_sets writes an SPS and a
 * PPS and runs them through their parsers, BitWriter codes the header elements those sets call
 * for, and slice_unit wraps the bytes for parse_slice_segment_header. The elements written must
 * match the flags of the sets, because one too many or too few shifts all that follow. Outcomes
 * are compared by field on success and by exact error text on refusal.
 */
#include "heic-decoder/hevc/slice_header.h"

#include <gtest/gtest.h>

#include "heic-decoder/hevc/test_parameter_sets.h"

namespace avno::hevc {
namespace {

using namespace avno::hevc::testing;
using Bytes = std::vector<std::uint8_t>;

struct Sets {
  Sps sps;
  Pps pps;
};

// Goes through parse_sps and parse_pps, so the header parser sees sets in the form a stream would
// give. Both field sets must parse, because the results are dereferenced on return.
Sets make_sets(const SpsFields& s, const PpsFields& p) {
  auto sps = parse_sps(sps_rbsp(s));
  auto pps = parse_pps(pps_rbsp(p));
  EXPECT_TRUE(sps && pps);
  return {*sps, *pps};
}

// The payload takes the writer's bytes as they are, with no NAL header in front and no emulation
// prevention, so a byte count in the writer equals a payload index and can be compared with
// slice_data_offset.
NalUnit slice_unit(std::uint8_t type, const BitWriter& w) {
  NalUnit u;
  u.nal_unit_type = type;
  u.payload = w.bytes();
  return u;
}

// Success gives an empty string, so a table row can state either outcome in its one error column.
std::string error_text(const HevcResult<SliceHeader>& r) { return r ? "" : message(r.error()); }

// An IDR header: first slice, no_output_of_prior_pics, PPS id 0, I slice, then the caller's
// remainder.
BitWriter idr_start(std::uint64_t slice_type = 2, std::uint64_t pps_id = 0) {
  BitWriter w;
  // An IDR slice codes no picture order count or reference pictures, so with SAO enabled the
  // caller's remainder starts at the two SAO flags.
  w.flag(true).flag(false).ue(pps_id).ue(slice_type);
  return w;
}

TEST(SliceHeader, IntraSliceFields) {
  SpsFields s;  // SAO on, 64x64, CTB 64
  PpsFields p;
  // SliceQpY becomes 26 + 4 - 3 = 27 with the delta of -3 written below.
  p.init_qp_minus26 = 4;
  p.slice_chroma_qp_offsets_present = true;
  p.deblocking_control_present = true;
  p.deblocking_override_enabled = true;
  const Sets sets = make_sets(s, p);
  BitWriter w = idr_start(258);  // slice_type 258 narrows to 2
  w.flag(true).flag(false);      // SAO luma on, chroma off
  w.se(-3).se(2).se(-1);         // qp delta, cb, cr
  // beta and tc are coded because the override flag is one and the disabled flag after it is zero.
  w.flag(true).flag(false).se(3).se(-2);  // override, enabled, beta, tc
  w.flag(true);                  // loop filter across slices
  w.trailing();
  // Taken after the alignment bits and before the slice data, this is the index the parser must
  // report.
  const std::size_t header_bytes = w.bytes().size();
  w.bits(0xABCD, 16);  // slice data
  auto h = parse_slice_segment_header(slice_unit(19, w), sets.sps, sets.pps);
  ASSERT_TRUE(h) << error_text(h);
  EXPECT_EQ(h->slice_type, 2);
  EXPECT_EQ(h->slice_qp_y, 27);
  EXPECT_EQ(h->slice_cb_qp_offset, 2);
  EXPECT_EQ(h->slice_cr_qp_offset, -1);
  EXPECT_EQ(h->slice_sao_luma_flag, 1);
  EXPECT_EQ(h->slice_sao_chroma_flag, 0);
  EXPECT_EQ(h->slice_beta_offset_div2, 3);
  EXPECT_EQ(h->slice_tc_offset_div2, -2);
  EXPECT_EQ(h->slice_data_offset, header_bytes);
}

TEST(SliceHeader, DeblockingTakesThePpsValuesWithoutOverride) {
  PpsFields p;
  p.deblocking_control_present = true;
  p.beta_offset_div2 = -3;
  p.tc_offset_div2 = 4;
  const Sets sets = make_sets({}, p);
  BitWriter w = idr_start();
  // Without deblocking_override_enabled the header has no override flag: the bits are SAO luma,
  // SAO chroma, qp delta and the loop filter flag, then alignment and one data byte.
  w.flag(false).flag(false).se(0).flag(true).trailing().bits(0, 8);
  auto h = parse_slice_segment_header(slice_unit(19, w), sets.sps, sets.pps);
  ASSERT_TRUE(h) << error_text(h);
  EXPECT_EQ(h->slice_beta_offset_div2, -3);
  EXPECT_EQ(h->slice_tc_offset_div2, 4);
}

TEST(SliceHeader, EntryPoints) {
  SpsFields s;
  s.height = 192;  // 3 CTB rows
  PpsFields p;
  // With one substream per CTB row, 192 / 64 = 3 rows allow at most 2 entry points, one for each
  // row after the first.
  p.entropy_coding_sync_enabled = true;
  const Sets sets = make_sets(s, p);
  struct Case {
    std::function<void(BitWriter&)> entries;
    std::vector<std::uint32_t> expect;
    const char* error;
  };
  // ue(4) selects 5-bit offsets, coded minus one: 9 and 19 mean 10 and 20, which accumulate to 10
  // and 30. A length code of 32 is past the limit of 31. 0xFFFFFFFF plus one does not fit 32 bits,
  // while 0xFFFFFFF1 + 0x21 overflows only in the running sum. A count of zero is followed by no
  // length element.
  const Case cases[] = {
      {[](BitWriter& w) { w.ue(2).ue(4).bits(9, 5).bits(19, 5); }, {10, 30}, ""},
      {[](BitWriter& w) { w.ue(3).ue(4).bits(9, 5).bits(19, 5).bits(29, 5); }, {}, "invalid bitstream: num_entry_point_offsets out of range"},
      {[](BitWriter& w) { w.ue(1).ue(32); }, {}, "invalid bitstream: offset_len_minus1 out of range"},
      {[](BitWriter& w) { w.ue(1).ue(31).bits(0xFFFFFFFF, 32); }, {}, "invalid bitstream: entry point offset overflow"},
      {[](BitWriter& w) { w.ue(2).ue(31).bits(0xFFFFFFF0, 32).bits(0x20, 32); }, {}, "invalid bitstream: entry point offset overflow"},
      {[](BitWriter& w) { w.ue(0); }, {}, ""},
  };
  for (const auto& c : cases) {
    BitWriter w = idr_start();
    w.flag(false).flag(false).se(0).flag(true);
    c.entries(w);
    w.trailing().bits(0, 8);
    auto h = parse_slice_segment_header(slice_unit(20, w), sets.sps, sets.pps);
    EXPECT_EQ(error_text(h), c.error);
    // A refused header holds no value, so the offsets are compared on success only.
    if (h) {
      EXPECT_EQ(h->entry_point_offsets, c.expect);
    }
  }
  // Offsets 10, 20, 30 accumulate to 10, 30, 60 with four rows.
  s.height = 256;
  // The sets are built again because the earlier ones were parsed with the old height; the limit
  // is now 3, which admits the count refused above.
  const Sets four = make_sets(s, p);
  BitWriter w = idr_start();
  w.flag(false).flag(false).se(0).flag(true).ue(3).ue(4).bits(9, 5).bits(19, 5).bits(29, 5).trailing().bits(0, 8);
  auto h = parse_slice_segment_header(slice_unit(20, w), four.sps, four.pps);
  ASSERT_TRUE(h) << error_text(h);
  EXPECT_EQ(h->entry_point_offsets, (std::vector<std::uint32_t>{10, 30, 60}));
}

TEST(SliceHeader, Refusals) {
  PpsFields dependent;
  dependent.dependent_slice_segments_enabled = true;
  // A 64x64 picture is a single CTB, so a slice address takes no bits; the 128x128 picture below
  // has four CTBs and its address takes two.
  const Sets plain = make_sets({}, {});
  const Sets dep = make_sets({}, dependent);
  SpsFields four_ctbs;
  four_ctbs.width = 128;
  four_ctbs.height = 128;
  const Sets big = make_sets(four_ctbs, {});
  SpsFields with_set;
  // With one set in the SPS, the slice's own set has index 1, and a set with a nonzero index
  // carries the inter prediction flag that its row turns on.
  with_set.num_short_term_ref_pic_sets = 1;
  const Sets one_set = make_sets(with_set, {});
  struct Case {
    const Sets* sets;
    std::uint8_t type;
    std::function<void(BitWriter&)> bits;
    const char* error;
  };
  // A refusal row can end at the refused element. PPS id 256 narrows to 0 and so matches. A delta
  // of 30 gives 26 + 30 = 56, above the maximum of 51. In the last row the elements take 1 + 1 + 1
  // + 3 + 1 + 1 + 7 + 1 = 16 bits, exactly two bytes.
  const Case cases[] = {
      {&plain, 19, [](BitWriter& w) { w.flag(true).flag(false).ue(1).ue(1); }, "invalid bitstream: PPS ID mismatch"},
      {&plain, 19, [](BitWriter& w) { w.flag(true).flag(false).ue(256).ue(2).flag(false).flag(false).se(0).flag(true).trailing().bits(0, 8); }, ""},
      {&plain, 19, [](BitWriter& w) { w.flag(false).flag(false).ue(0); }, "unsupported: multi-slice pictures"},
      {&big, 1, [](BitWriter& w) { w.flag(false).ue(0).bits(3, 2); }, "unsupported: multi-slice pictures"},
      {&dep, 1, [](BitWriter& w) { w.flag(false).ue(0).flag(true); }, "unsupported: dependent slice segments"},
      {&plain, 19, [](BitWriter& w) { w.flag(true).flag(false).ue(0).ue(3); }, "invalid bitstream: invalid slice type"},
      {&plain, 19, [](BitWriter& w) { w.flag(true).flag(false).ue(0).ue(1).flag(false).flag(false); }, "unsupported: P/B slices not yet implemented"},
      {&one_set, 21, [](BitWriter& w) { w.flag(true).flag(false).ue(0).ue(2).bits(0, 8).flag(false).flag(true).flag(false).ue(1); }, "unsupported: inter-predicted ref pic set"},
      {&plain, 19, [](BitWriter& w) { w.flag(true).flag(false).ue(0).ue(2).flag(false).flag(false).se(30).flag(true).trailing().bits(0, 8); }, "invalid bitstream: SliceQpY out of range"},
      // The header ends exactly at the payload's last bit: no room for byte_alignment().
      {&plain, 19, [](BitWriter& w) { w.flag(true).flag(false).ue(0).ue(2).flag(false).flag(false).se(-4).flag(true); }, "invalid bitstream: unexpected end of data"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    BitWriter w;
    c.bits(w);
    auto h = parse_slice_segment_header(slice_unit(c.type, w), c.sets->sps, c.sets->pps);
    // The row index is printed because two rows expect the same text.
    EXPECT_EQ(error_text(h), c.error) << i;
  }
}

TEST(SliceHeader, CraSlicesReadReferenceFields) {
  SpsFields s;
  s.num_short_term_ref_pic_sets = 2;
  s.long_term_ref_pics_present = true;
  s.temporal_mvp = true;
  const Sets sets = make_sets(s, {});
  BitWriter w;
  w.flag(true).flag(false).ue(0).ue(2);
  w.bits(5, 8);               // slice_pic_order_cnt_lsb
  w.flag(true).bits(1, 1);    // short_term_ref_pic_set_sps_flag, idx (1 bit for 2 sets)
  w.ue(1).bits(7, 8).flag(true).flag(false);  // one long-term picture, no MSB
  w.flag(false);              // slice_temporal_mvp_enabled_flag
  w.flag(false).flag(false).se(0).flag(true).trailing().bits(0, 8);
  auto h = parse_slice_segment_header(slice_unit(21, w), sets.sps, sets.pps);
  ASSERT_TRUE(h) << error_text(h);
  EXPECT_EQ(h->slice_pic_order_cnt_lsb, 5u);
  // One data byte follows the alignment, so the data starts one byte before the end.
  EXPECT_EQ(h->slice_data_offset, w.bytes().size() - 1);
}

// A slice's own reference picture set names at most MaxDpbSize - 1 = 15 pictures, short- and
// long-term alike; a larger count is refused before its loop runs, whatever data follows.
TEST(SliceHeader, OwnReferencePictureSetCountsStayWithinThePictureBuffer) {
  SpsFields s;
  s.long_term_ref_pics_present = true;
  // The SPS holds no short-term sets, so the slice's own set has index 0 and codes no inter
  // prediction flag: the two counts come right after the zero flag.
  const Sets sets = make_sets(s, {});
  auto parse = [&](std::uint64_t negative, std::uint64_t positive, std::uint64_t long_term, int entries) {
    BitWriter w;
    w.flag(true).flag(false).ue(0).ue(2);
    w.bits(5, 8);      // slice_pic_order_cnt_lsb
    w.flag(false);     // short_term_ref_pic_set_sps_flag: the slice codes its own set
    w.ue(negative).ue(positive);
    // entries is separate from the counts, so a huge count can be written with little data behind
    // it.
    for (int i = 0; i < entries; ++i) w.ue(0).flag(true);
    w.ue(long_term);  // num_long_term_pics
    for (std::uint64_t i = 0; i < long_term && i < 64; ++i) w.bits(7, 8).flag(true).flag(false);
    w.flag(false).flag(false).se(0).flag(true).trailing().bits(0, 8);
    return error_text(parse_slice_segment_header(slice_unit(21, w), sets.sps, sets.pps));
  };
  const std::string refused = "invalid bitstream: st_ref_pic_set pic count out of range";
  EXPECT_EQ(parse(15, 0, 0, 15), "");
  EXPECT_EQ(parse(8, 7, 0, 15), "");
  // 16 fails in one list and 8 + 8 fails across both, so the limit applies to the sum. 0xFFFFFFFE
  // with 40 entries must fail for its count and not for running out of data.
  EXPECT_EQ(parse(16, 0, 0, 16), refused);
  EXPECT_EQ(parse(8, 8, 0, 16), refused);
  EXPECT_EQ(parse(0, 0xFFFFFFFE, 0, 40), refused);
  EXPECT_EQ(parse(0, 0, 15, 0), "");
  EXPECT_EQ(parse(0, 0, 16, 0), "invalid bitstream: long-term ref pic count out of range");
}

TEST(SliceHeader, AlignmentAndExtension) {
  PpsFields p;
  p.slice_segment_header_extension_present = true;
  const Sets sets = make_sets({}, p);
  // ext_len is the coded length and ext_bytes the number of bytes written, so the two can
  // disagree.
  auto build = [](std::uint64_t ext_len, int ext_bytes, bool trailing) {
    BitWriter w;
    w.flag(true).flag(false).ue(0).ue(2).flag(false).flag(false).se(0).flag(true).ue(ext_len);
    for (int i = 0; i < ext_bytes; ++i) w.bits(0x5A, 8);
    if (trailing) w.trailing();
    return w;
  };
  {
    // Ten bits, a 3-bit length code and 16 extension bits make 29; alignment fills them to 32, so
    // the offset is 4, the payload size itself as no data follows.
    BitWriter w = build(2, 2, true);
    auto h = parse_slice_segment_header(slice_unit(19, w), sets.sps, sets.pps);
    ASSERT_TRUE(h) << error_text(h);
    EXPECT_EQ(h->slice_data_offset, w.bytes().size());
  }
  // The length code now takes 5 bits: 31 bits and the alignment bit make 32, while three extension
  // bytes would reach bit 39.
  EXPECT_EQ(error_text(parse_slice_segment_header(slice_unit(19, build(3, 2, true)), sets.sps, sets.pps)),
            "invalid bitstream: unexpected end of data");
  // An empty payload fails at the first flag.
  EXPECT_EQ(error_text(parse_slice_segment_header(slice_unit(19, BitWriter{}), sets.sps, sets.pps)),
            "invalid bitstream: unexpected end of data");
}

}  // namespace
}  // namespace avno::hevc
