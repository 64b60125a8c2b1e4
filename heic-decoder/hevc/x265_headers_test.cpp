// The parameter sets and slice headers of x265 streams, made at test time over a matrix of
// settings, parse to what the settings ask for.

#include <gtest/gtest.h>

#include <functional>

#include "heic-decoder/hevc/parameter_sets.h"
#include "heic-decoder/hevc/slice_header.h"
#include "heic-decoder/hevc/x265_streams.h"

namespace avno::hevc {
namespace {

using testing::X265Settings;

// What one stream parsed to. Fields keep their defaults when a unit is absent or fails to parse,
// so a failed parse shows up in the later checks too.
struct Parsed {
  Sps sps;
  Pps pps;
  SliceHeader slice;
  // Counted with the bytes that were removed from the payload, because entry points are measured
  // in coded bytes.
  std::size_t slice_coded_size = 0;  // payload bytes of the slice as coded
};

// Walks the units in stream order, so the SPS and PPS must come before the slice whose header is
// read against them. It uses EXPECT rather than ASSERT because a fatal assertion can only be used
// in a function returning void.
Parsed parse_stream(const std::vector<std::uint8_t>& stream) {
  Parsed out;
  auto units = split_nal_units(stream);
  EXPECT_TRUE(units);
  if (!units) return out;
  int slices = 0;
  for (const NalUnit& u : *units) {
    if (u.nal_unit_type == kNalVps) {
      auto vps = parse_vps(u.payload);
      // error() is read only when the check fails, since googletest evaluates the streamed
      // operands only then. The same holds for the checks below.
      EXPECT_TRUE(vps) << message(vps.error());
    } else if (u.nal_unit_type == kNalSps) {
      auto sps = parse_sps(u.payload);
      EXPECT_TRUE(sps) << message(sps.error());
      if (sps) out.sps = *sps;
    } else if (u.nal_unit_type == kNalPps) {
      auto pps = parse_pps(u.payload);
      EXPECT_TRUE(pps) << message(pps.error());
      // A later PPS replaces an earlier one whatever its id, which is enough for streams that
      // carry a single set.
      if (pps) out.pps = *pps;
    } else if (u.nal_unit_type == 19 || u.nal_unit_type == 20) {
      auto h = parse_slice_segment_header(u, out.sps, out.pps);
      EXPECT_TRUE(h) << message(h.error());
      if (h) out.slice = *h;
      out.slice_coded_size = u.payload.size() + u.removed.size();
      ++slices;
    }
  }
  // More than one slice would overwrite the header kept above, and none would leave a default one
  // to be checked.
  EXPECT_EQ(slices, 1);
  return out;
}

struct Case {
  X265Settings settings;
  // Returns void, so a fatal assertion inside a check leaves that check alone; the loop goes on to
  // the next case.
  std::function<void(const Parsed&)> check;
};

TEST(X265Headers, ParameterSetsMatchTheSettings) {
  const std::vector<Case> cases = {
      {{"420-8", 128, 96, "i420", 8, {"--ctu 32"}},
       [](const Parsed& p) {
         EXPECT_EQ(p.sps.chroma_format_idc, 1);
         EXPECT_EQ(p.sps.bit_depth_luma_minus8, 0);
         // Sizes are compared as log2: a CTU of 32 is 5, and the default smallest coding block of
         // 8 is 3.
         EXPECT_EQ(ctb_log2_size(p.sps), 5);
         EXPECT_EQ(min_cb_log2_size(p.sps), 3);
         EXPECT_EQ(min_tb_log2_size(p.sps), 2);
         EXPECT_EQ(max_tb_log2_size(p.sps), 5);
         // With wavefronts each CTB row after the first needs an entry point: 96 / 32 = 3 rows, so
         // 2.
         EXPECT_EQ(p.slice.num_entry_point_offsets, 2u);
         EXPECT_TRUE(p.sps.sample_adaptive_offset_enabled_flag);
         EXPECT_TRUE(p.pps.entropy_coding_sync_enabled_flag);
         EXPECT_TRUE(p.pps.sign_data_hiding_enabled_flag);
         EXPECT_FALSE(p.sps.scaling_list_enabled_flag);
         // 128 and 96 are multiples of the smallest coding block of 8, so the coded size equals
         // the picture size.
         EXPECT_EQ(p.sps.pic_width_in_luma_samples, 128u);
         EXPECT_EQ(p.sps.pic_height_in_luma_samples, 96u);
         EXPECT_EQ(p.sps.unsupported_range_extension, nullptr);
       }},
      {{"400-8", 128, 72, "i400", 8, {}}, [](const Parsed& p) { EXPECT_EQ(p.sps.chroma_format_idc, 0); }},
      {{"422-10", 128, 72, "i422", 10, {}},
       [](const Parsed& p) {
         EXPECT_EQ(p.sps.chroma_format_idc, 2);
         EXPECT_EQ(p.sps.bit_depth_luma_minus8, 2);
         EXPECT_EQ(p.sps.bit_depth_chroma_minus8, 2);
       }},
      {{"444-12", 128, 72, "i444", 12, {}},
       [](const Parsed& p) {
         EXPECT_EQ(p.sps.chroma_format_idc, 3);
         EXPECT_FALSE(p.sps.separate_colour_plane_flag);
         EXPECT_EQ(p.sps.bit_depth_luma_minus8, 4);
       }},
      {{"ctu64-no-wpp", 128, 72, "i420", 8, {"--min-cu-size 16", "--no-wpp", "--no-sao", "--tskip"}},
       [](const Parsed& p) {
         EXPECT_EQ(ctb_log2_size(p.sps), 6);
         EXPECT_EQ(min_cb_log2_size(p.sps), 4);
         EXPECT_FALSE(p.pps.entropy_coding_sync_enabled_flag);
         // 72 lines make two rows of 64, yet without wavefronts the slice data is one piece and
         // has no entry points.
         EXPECT_EQ(p.slice.num_entry_point_offsets, 0u);
         EXPECT_FALSE(p.sps.sample_adaptive_offset_enabled_flag);
         EXPECT_EQ(p.slice.slice_sao_luma_flag, 0);
         EXPECT_TRUE(p.pps.transform_skip_enabled_flag);
       }},
      {{"ctu16", 128, 72, "i420", 8, {"--ctu 16", "--max-tu-size 8"}},
       [](const Parsed& p) {
         EXPECT_EQ(ctb_log2_size(p.sps), 4);
         EXPECT_EQ(max_tb_log2_size(p.sps), 3);
         EXPECT_EQ(p.slice.num_entry_point_offsets, 4u);  // 5 CTB rows
       }},
      {{"lossless", 128, 72, "i420", 8, {"--lossless"}}, [](const Parsed& p) { EXPECT_TRUE(p.pps.transquant_bypass_enabled_flag); }},
      {{"scaling-default", 128, 72, "i420", 8, {"--scaling-list default", "--no-deblock", "--qp 30", "--ipratio 1", "--no-signhide"}},
       [](const Parsed& p) {
         EXPECT_TRUE(p.sps.scaling_list_enabled_flag);
         // Has to be fatal, because the next line dereferences the list.
         ASSERT_TRUE(p.sps.scaling_list);
         EXPECT_EQ(*p.sps.scaling_list, default_scaling_list());
         EXPECT_EQ(p.slice.slice_deblocking_filter_disabled_flag, 1);
         EXPECT_EQ(p.slice.slice_qp_y, 30);
         EXPECT_FALSE(p.pps.sign_data_hiding_enabled_flag);
       }},
      {{"offsets-colour-aq", 128, 72, "i420", 8, {"--cbqpoffs 3", "--crqpoffs -2", "--range full", "--colorprim bt709",
                                                "--colormatrix bt709", "--transfer bt709", "--aq-mode 1", "--qg-size 16"}},
       [](const Parsed& p) {
         EXPECT_EQ(p.pps.pps_cb_qp_offset, 3);
         EXPECT_EQ(p.pps.pps_cr_qp_offset, -2);
         EXPECT_TRUE(p.pps.cu_qp_delta_enabled_flag);
         // Quantisation groups of 16 in the default CTU of 64 lie two splits down: log2(64 / 16) =
         // 2.
         EXPECT_EQ(p.pps.diff_cu_qp_delta_depth, 2);
         EXPECT_TRUE(p.sps.video_full_range_flag);
         EXPECT_EQ(p.sps.matrix_coeffs, 1);
         EXPECT_EQ(p.sps.colour_primaries, 1);
         EXPECT_EQ(p.sps.transfer_characteristics, 1);
       }},
      {{"hrd-deblock", 128, 72, "i420", 8, {"--hrd", "--vbv-bufsize 1000", "--vbv-maxrate 1000", "--colormatrix bt470bg", "--deblock -2:3"}},
       [](const Parsed& p) {
         // bt470bg is code 5 among the matrix coefficients, and unlike bt709 it sets no other
         // colour field here.
         EXPECT_EQ(p.sps.matrix_coeffs, 5);
         // x265 takes the pair as tc:beta, so -2:3 puts -2 in the tc offset.
         EXPECT_EQ(p.slice.slice_tc_offset_div2, -2);
         EXPECT_EQ(p.slice.slice_beta_offset_div2, 3);
       }},
      {{"odd-size", 100, 70, "i420", 8, {}},
       [](const Parsed& p) {
         EXPECT_TRUE(p.sps.conformance_window_flag);
         EXPECT_EQ(p.sps.pic_width_in_luma_samples % 8, 0u);
         // Window offsets count chroma samples, two luma samples each in 4:2:0. A width of 100 is
         // coded as 104 with an offset of 2, and a height of 70 as 72 with an offset of 1.
         EXPECT_EQ(p.sps.pic_width_in_luma_samples - 2 * p.sps.conf_win_right_offset, 100u);
         EXPECT_EQ(p.sps.pic_height_in_luma_samples - 2 * p.sps.conf_win_bottom_offset, 70u);
       }},
  };
  std::vector<X265Settings> settings;
  for (const auto& c : cases) settings.push_back(c.settings);
  // Results come back in the order of the settings, so index i links a stream to its case.
  const auto streams = testing::encode_x265_all(settings);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].settings.name);
    // Ends the whole test, not just this case, when a tool failed; the message then holds the
    // error text.
    ASSERT_EQ(streams[i].error, "");
    const Parsed p = parse_stream(streams[i].stream);
    cases[i].check(p);
    // Every stream: substreams lie inside the slice data, one per CTB row with WPP.
    EXPECT_GT(p.slice.slice_data_offset, 0u);
    if (p.pps.entropy_coding_sync_enabled_flag) {
      EXPECT_EQ(p.slice.num_entry_point_offsets, pic_height_in_ctbs(p.sps) - 1);
      // A picture of one CTB row has no entry points, and back() on an empty vector is undefined.
      if (!p.slice.entry_point_offsets.empty()) {
        EXPECT_LT(p.slice.slice_data_offset + p.slice.entry_point_offsets.back(), p.slice_coded_size);
      }
    }
  }
}

}  // namespace
}  // namespace avno::hevc
