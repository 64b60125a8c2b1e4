#pragma once
// Test-only: writes VPS, SPS, PPS and slice-header RBSPs from a few fields, with hooks where a
// test needs to write a nested structure itself.

#include <cstdint>
#include <functional>
#include <vector>

#include "heic-decoder/hevc/test_bit_writer.h"

namespace avno::hevc::testing {

using Hook = std::function<void(BitWriter&)>;

struct SpsFields {
  std::uint64_t sps_seq_parameter_set_id = 0;
  std::uint64_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  std::uint64_t width = 64, height = 64;
  bool conformance_window = false;
  std::uint64_t conf_left = 0, conf_right = 0, conf_top = 0, conf_bottom = 0;
  std::uint64_t bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
  std::uint64_t log2_max_pic_order_cnt_lsb_minus4 = 4;
  std::uint64_t log2_min_cb_minus3 = 0, log2_diff_max_min_cb = 3;
  std::uint64_t log2_min_tb_minus2 = 0, log2_diff_max_min_tb = 3;
  bool scaling_list_enabled = false;
  Hook scaling_list_data;  // when set, sps_scaling_list_data_present_flag = 1 and this writes it
  bool sao = true;
  bool pcm = false;
  std::uint64_t num_short_term_ref_pic_sets = 0;
  Hook st_ref_pic_sets;  // writes the sets; default writes empty sets (0 negative, 0 positive)
  bool long_term_ref_pics_present = false;
  std::uint64_t num_long_term_ref_pics_sps = 0;
  bool temporal_mvp = false;
  bool strong_intra_smoothing = true;
  Hook vui;            // when set, vui_parameters_present_flag = 1 and this writes the VUI
  Hook extension;      // when set, it writes everything from sps_extension_present_flag on
  bool trailing = true;
};
std::vector<std::uint8_t> sps_rbsp(const SpsFields& s);

struct PpsFields {
  std::uint64_t pps_pic_parameter_set_id = 0;
  bool dependent_slice_segments_enabled = false;
  bool output_flag_present = false;
  int num_extra_slice_header_bits = 0;
  std::int64_t init_qp_minus26 = 0;
  bool transform_skip_enabled = false;
  bool cu_qp_delta_enabled = false;
  std::int64_t cb_qp_offset = 0, cr_qp_offset = 0;
  bool slice_chroma_qp_offsets_present = false;
  bool tiles_enabled = false;
  Hook tiles;  // writes the tile syntax when tiles are enabled
  bool entropy_coding_sync_enabled = false;
  bool loop_filter_across_slices = true;
  bool deblocking_control_present = false;
  bool deblocking_override_enabled = false;
  bool deblocking_disabled = false;
  std::int64_t beta_offset_div2 = 0, tc_offset_div2 = 0;
  Hook scaling_list_data;
  bool slice_segment_header_extension_present = false;
  Hook extension;  // when set, it writes everything from pps_extension_present_flag on
  bool trailing = true;
};
std::vector<std::uint8_t> pps_rbsp(const PpsFields& p);

// A VPS with one layer, one sub-layer and the reserved 0xFFFF.
std::vector<std::uint8_t> vps_rbsp();

// Writes a general-only profile_tier_level.
void write_profile_tier_level(BitWriter& w);

}  // namespace avno::hevc::testing
