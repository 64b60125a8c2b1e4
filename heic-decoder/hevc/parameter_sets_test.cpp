/*
 * Checks the parameter set parsers on RBSPs written bit by bit, comparing the parsed fields or the
 * exact error text. A case starts from the default SpsFields or PpsFields, changes a few members
 * and lets the builder write the syntax. Hooks write raw bits for the parts the members do not
 * cover, so a hook has to agree with the flags set beside it, or the elements after it are read
 * from the wrong position. Limits are tested on both sides where possible: the largest accepted
 * value in one test, the next one refused in another.
 */
#include "heic-decoder/hevc/parameter_sets.h"

#include <gtest/gtest.h>

#include "heic-decoder/hevc/parameter_sets_tables.h"
#include "heic-decoder/hevc/test_parameter_sets.h"

namespace avno::hevc {
namespace {

using namespace avno::hevc::testing;
using Bytes = std::vector<std::uint8_t>;

// Success gives an empty string, so table cases can hold "" for input that must parse and compare
// both outcomes with one EXPECT_EQ.
template <typename T>
std::string error_text(const HevcResult<T>& r) {
  return r ? "" : message(r.error());
}

TEST(Vps, ParsesAndRefusesBadReservedBits) {
  auto vps = parse_vps(vps_rbsp());
  ASSERT_TRUE(vps) << error_text(vps);
  EXPECT_EQ(vps->profile_tier_level.general_profile_idc, 1);
  EXPECT_EQ(vps->profile_tier_level.general_level_idc, 93);
  EXPECT_TRUE(vps->vps_temporal_id_nesting_flag);
  // The first two bytes hold the leading fields and the next 16 bits must all be ones. Here only 8
  // of them exist, so the read fails; below, all 16 exist but the last is 0.
  EXPECT_EQ(error_text(parse_vps(Bytes{0x0C, 0x01, 0xFF})), "invalid bitstream: unexpected end of data");
  EXPECT_EQ(error_text(parse_vps(Bytes{0x0C, 0x01, 0xFF, 0xFE})), "invalid VPS: invalid reserved bits");
}

TEST(Sps, FieldsAsCoded) {
  SpsFields fields;
  fields.chroma_format_idc = 259;  // narrowed to 3, so separate_colour_plane_flag is read
  // 300 does not fit the 8-bit field and is not refused: 300 - 256 = 44 is kept.
  fields.sps_seq_parameter_set_id = 300;
  // Neither size is a multiple of the minimum coding block size; the parser still returns both as
  // coded.
  fields.width = 1001;
  fields.height = 749;
  fields.conformance_window = true;
  fields.conf_right = 3;
  fields.conf_bottom = 1;
  fields.bit_depth_luma_minus8 = 2;
  auto sps = parse_sps(sps_rbsp(fields));
  ASSERT_TRUE(sps) << error_text(sps);
  EXPECT_EQ(sps->chroma_format_idc, 3);
  EXPECT_EQ(sps->sps_seq_parameter_set_id, 44);
  EXPECT_EQ(sps->pic_width_in_luma_samples, 1001u);
  EXPECT_EQ(sps->conf_win_right_offset, 3u);
  EXPECT_EQ(sps->conf_win_bottom_offset, 1u);
  EXPECT_EQ(sps->bit_depth_luma_minus8, 2);
  EXPECT_EQ(sps->bit_depth_chroma_minus8, 0);  // unequal depths are the picture decoder's concern
  EXPECT_EQ(ctb_log2_size(*sps), 6);
  // No colour description was read, so the record keeps its initial 2, which means unspecified.
  EXPECT_EQ(sps->matrix_coeffs, 2);
  EXPECT_FALSE(sps->scaling_list);
  EXPECT_EQ(sps->unsupported_range_extension, nullptr);
}

// Range extension flags in their order; high_precision_offsets_enabled_flag is index 6.
Hook range_extension(std::initializer_list<int> flags, bool range = true) {
  // The flags are copied into a vector because the hook runs after this call, when the storage
  // behind an initializer_list is gone. {2, 8} writes 001000001. With range false the nine flags
  // are absent from the syntax, so nothing more is written.
  return [set = std::vector<int>(flags), range](BitWriter& w) {
    w.flag(true).flag(range).bits(0, 3).bits(0, 4);
    if (!range) return;
    for (int i = 0; i < 9; ++i) w.flag(std::find(set.begin(), set.end(), i) != set.end());
  };
}

TEST(Sps, RangeExtensionNamesTheFirstUnsupportedTool) {
  // With 2 and 8 both set, the earlier flag in syntax order is the one named. Flag 6 gives no
  // name: it concerns weighted prediction, which intra pictures do not use. An unsupported tool is
  // recorded, not refused, so every case must still parse.
  const std::pair<Hook, const char*> cases[] = {
      {range_extension({2, 8}), "implicit_rdpcm_enabled_flag"},
      {range_extension({8}), "cabac_bypass_alignment_enabled_flag"},
      {range_extension({5}), "intra_smoothing_disabled_flag"},
      {range_extension({6}), nullptr},
      {range_extension({}, false), nullptr},
  };
  for (const auto& [hook, name] : cases) {
    SpsFields fields;
    fields.extension = hook;
    auto sps = parse_sps(sps_rbsp(fields));
    ASSERT_TRUE(sps) << error_text(sps);
    EXPECT_STREQ(sps->unsupported_range_extension ? sps->unsupported_range_extension : "", name ? name : "");
  }
}

TEST(Sps, Refusals) {
  std::vector<std::pair<SpsFields, const char*>> cases;
  // Each edit works on fresh default fields, so the expected error can come only from that one
  // change.
  auto add = [&](auto edit, const char* text) {
    SpsFields s;
    edit(s);
    cases.emplace_back(s, text);
  };
  add([](SpsFields& s) { s.bit_depth_luma_minus8 = 9; }, "invalid bitstream: SPS bit_depth_minus8 must be within 0..=8");
  add([](SpsFields& s) { s.long_term_ref_pics_present = true; s.num_long_term_ref_pics_sps = 33; },
      "invalid bitstream: num_long_term_ref_pics_sps out of range");
  // One above the 4096 pictures that ReferencePictureSetLimits accepts. The hook writes no picture
  // entries, so the refusal has to come from the count itself and not from running out of entries.
  add([](SpsFields& s) {
        s.num_short_term_ref_pic_sets = 1;
        s.st_ref_pic_sets = [](BitWriter& w) { w.ue(4097).ue(0); };
      },
      "invalid bitstream: st_ref_pic_set pic count out of range");
  add([](SpsFields& s) {
        // The bits have to lead through the VUI and HRD syntax to cpb_cnt_minus1. In the last line
        // the two fixed-rate flags and the low-delay flag are 0, which is the path where the count
        // follows directly; its largest legal value is 31.
        s.vui = [](BitWriter& w) {
          w.flag(false).flag(false).flag(false).flag(false).bits(0, 3).flag(false);
          w.flag(true).bits(1, 32).bits(25, 32).flag(false).flag(true);  // timing, HRD present
          w.flag(true).flag(false).flag(false).bits(0, 4).bits(0, 4).bits(0, 15);
          w.flag(false).flag(false).flag(false).ue(32);  // cpb_cnt_minus1 32
        };
      },
      "invalid bitstream: cpb_cnt_minus1 out of range");
  for (const auto& [fields, text] : cases) EXPECT_EQ(error_text(parse_sps(sps_rbsp(fields))), text);
}

TEST(Sps, EveryTruncationBeforeTheLastFlagFails) {
  std::size_t bits_before_extension_flag = 0;
  SpsFields fields;
  // The hook is called at the point where the extension flag is due, so the writer's bit count
  // there is the flag's own bit index.
  fields.extension = [&](BitWriter& w) {
    bits_before_extension_flag = w.bit_count();
    w.flag(false);
  };
  const Bytes full = sps_rbsp(fields);
  ASSERT_TRUE(parse_sps(full));
  // n whole bytes hold bits 0 to 8n - 1, so the flag is missing as long as 8n <= its index. With
  // index 85, prefixes of 0 to 10 bytes must fail, and 11 bytes would contain it.
  for (std::size_t n = 0; n <= bits_before_extension_flag / 8; ++n)
    EXPECT_EQ(error_text(parse_sps(std::span(full.data(), n))), "invalid bitstream: unexpected end of data") << n;
  Bytes extra = full;
  extra.insert(extra.end(), {0xAB, 0xCD});  // bytes after the last element are ignored
  EXPECT_TRUE(parse_sps(extra));
}

TEST(Sps, ReferencePictureSetLimits) {
  struct Case {
    Hook sets;
    std::uint64_t count;
    const char* error;
  };
  const Case cases[] = {
      {[](BitWriter& w) { w.ue(4096).ue(0); for (int i = 0; i < 4096; ++i) w.ue(0).flag(true); }, 1, ""},
      // Set 1 predicted from set 0 (2 pictures): reads 3 entries.
      {[](BitWriter& w) { w.ue(1).ue(1).ue(0).flag(true).ue(0).flag(true); w.flag(true).flag(false).ue(0);
                          // An entry's second flag is coded only when its first is 0, so three
                          // entries take five bits: 1 is used by the current picture, 0 1 is
                          // unused but keeps its delta, 0 0 is dropped.
                          w.flag(true).flag(false).flag(true).flag(false).flag(false); }, 2, ""},
      {[](BitWriter& w) { w.ue(0).ue(0); }, 0, ""},
  };
  for (const auto& c : cases) {
    SpsFields fields;
    fields.num_short_term_ref_pic_sets = c.count;
    fields.st_ref_pic_sets = c.sets;
    // The long-term count follows the sets, so a set read too short or too long would also disturb
    // it. 32 is the largest count accepted.
    fields.long_term_ref_pics_present = true;
    fields.num_long_term_ref_pics_sps = 32;
    EXPECT_EQ(error_text(parse_sps(sps_rbsp(fields))), c.error);
  }
  // The single 1 bit is the inter prediction flag of set 1. The span is empty, so there is no set
  // to predict from; the array has one element only because C++ has no zero-length arrays.
  BitWriter w;
  w.flag(true);
  BitReader r(w.bytes());
  const std::uint32_t none[1] = {0};
  auto first = parse_st_ref_pic_set(r, 1, std::span(none, 0));
  EXPECT_EQ(error_text(first), "invalid bitstream: inter-predicted st_ref_pic_set without a previous set");
}

TEST(ScalingList, DefaultsPredictionAndWrap) {
  SpsFields fields;
  fields.scaling_list_enabled = true;
  auto defaults = parse_sps(sps_rbsp(fields));
  // Enabling scaling lists without coding any still fills scaling_list, so later code need not
  // tell the two cases apart.
  ASSERT_TRUE(defaults && defaults->scaling_list);
  EXPECT_EQ(*defaults->scaling_list, default_scaling_list());
  EXPECT_EQ(defaults->scaling_list->list[1][0][63], 115);
  EXPECT_EQ(defaults->scaling_list->list[3][5][63], 91);
  EXPECT_EQ(defaults->scaling_list->list[0][0][5], 16);

  fields.scaling_list_data = [](BitWriter& w) {
    for (int size = 0; size < 4; ++size) {
      // At 32x32 only matrices 0 and 3 are coded, hence the step of 3.
      for (int m = 0; m < 6; m += size == 3 ? 3 : 1) {
        if (size == 3 && m == 0) {  // coded: DC 20, then 20 + 242 wraps to 6, then 16
          // The DC is coded minus 8, so 12 means 20, and it is also the starting value for the
          // first delta. Two deltas here and 62 zeros below make up the 64 entries.
          w.flag(true).se(12).se(242).se(10);
          for (int i = 2; i < 64; ++i) w.se(0);
        } else if (size == 3 && m == 3) {
          // At this size the distance counts in steps of 3: 3 - 1 * 3 = 0.
          w.flag(false).ue(1);  // copies matrix 0 and its DC
        } else if (size == 1 && m == 0) {
          w.flag(false).ue(3);  // points before matrix 0: default stays
        } else {
          // Distance 0 selects the default list instead of a copy.
          w.flag(false).ue(0);
        }
      }
    }
  };
  auto coded = parse_sps(sps_rbsp(fields));
  ASSERT_TRUE(coded && coded->scaling_list) << error_text(coded);
  const ScalingList& s = *coded->scaling_list;
  EXPECT_EQ(s.dc[1][0], 20);
  EXPECT_EQ(s.list[3][0][0], 6);
  EXPECT_EQ(s.list[3][0][1], 16);
  EXPECT_EQ(s.list[3][0][63], 16);
  EXPECT_EQ(s.list[3][3], s.list[3][0]);
  EXPECT_EQ(s.dc[1][3], 20);
  // Matrix 1 is not coded at 32x32 and ends up as the intra default.
  EXPECT_EQ(s.list[3][1], kDefaultScalingListIntra);
  EXPECT_EQ(s.list[1][0], default_scaling_list().list[1][0]);
}

TEST(Pps, FieldsAndRefusals) {
  PpsFields fields;
  fields.init_qp_minus26 = -4;
  fields.cb_qp_offset = 3;
  fields.cr_qp_offset = -2;
  fields.tiles_enabled = true;  // one tile is accepted
  auto pps = parse_pps(pps_rbsp(fields));
  ASSERT_TRUE(pps) << error_text(pps);
  EXPECT_EQ(pps->init_qp_minus26, -4);
  EXPECT_EQ(pps->pps_cb_qp_offset, 3);
  EXPECT_EQ(pps->pps_cr_qp_offset, -2);
  EXPECT_TRUE(pps->tiles);

  // Unlike the SPS, a PPS may end before its extension flag. Once that flag is read as 1, the
  // extension bits must follow, as the truncated case below shows.
  fields.trailing = false;
  fields.extension = [](BitWriter&) {};  // data ends after slice_segment_header_extension_present_flag
  EXPECT_TRUE(parse_pps(pps_rbsp(fields)));

  // ts must match the case's transform_skip, because the block size element is coded only when
  // transform skip is enabled. A ts_size of 1 means 8x8 blocks, 0 means 4x4.
  auto range = [](bool ts, std::uint64_t ts_size, bool ccp, bool qp_lists, std::uint64_t luma, std::uint64_t chroma) {
    return [=](BitWriter& w) {
      w.flag(true).flag(true).bits(0, 3).bits(0, 4);
      if (ts) w.ue(ts_size);
      w.flag(ccp).flag(qp_lists).ue(luma).ue(chroma);
    };
  };
  struct Case {
    bool transform_skip;
    Hook extension;
    Hook tiles;
    const char* error;
  };
  // An SAO scale of 2 is accepted and 3 is refused. The last case codes two columns and one row,
  // non-uniform, with a first column 7 + 1 = 8 coding tree blocks wide.
  const Case cases[] = {
      {true, range(true, 1, false, false, 0, 0), {}, "unsupported: transform skip for blocks larger than 4x4"},
      {false, range(false, 0, true, false, 0, 0), {}, "unsupported: cross-component prediction"},
      {false, range(false, 0, false, true, 0, 0), {}, "unsupported: chroma QP offset lists"},
      {false, range(false, 0, false, false, 3, 0), {}, "invalid PPS: log2_sao_offset_scale out of range: 3/0"},
      {false, range(false, 0, false, false, 2, 2), {}, ""},
      {true, range(true, 0, false, false, 0, 0), {}, ""},
      {false, [](BitWriter& w) { w.flag(true); }, {}, "invalid bitstream: unexpected end of data"},
      {false, {}, [](BitWriter& w) { w.ue(1).ue(0).flag(false).ue(7).flag(true); }, "unsupported: PPS with multiple tiles"},
  };
  for (const auto& c : cases) {
    PpsFields p;
    p.transform_skip_enabled = c.transform_skip;
    p.extension = c.extension;
    // Trailing bits would give the reader something to consume after the lone extension flag, so
    // the truncated case leaves them out.
    p.trailing = !c.extension || std::string(c.error) != "invalid bitstream: unexpected end of data";
    if (c.tiles) {
      p.tiles_enabled = true;
      p.tiles = c.tiles;
    }
    auto r = parse_pps(pps_rbsp(p));
    EXPECT_EQ(error_text(r), c.error);
    if (r && c.extension) {
      EXPECT_LE(r->log2_sao_offset_scale_luma, 2);
    }
  }
}

}  // namespace
}  // namespace avno::hevc
