#pragma once
// The video, sequence and picture parameter sets, read in full syntax order from the RBSP of one
// NAL unit (the bytes after its 2-byte header). Only what an intra-only, single-slice decoder and
// the HEIF layer use is kept; ue(v) values stored in 8-bit fields keep their low 8 bits. Records
// are plain values; parsers keep no state and may run on several threads at once.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/hevc/bitstream.h"
#include "heic-decoder/hevc/hevc_error.h"

namespace avno::hevc {

struct ProfileTierLevel {
  std::uint8_t general_profile_space = 0;
  bool general_tier_flag = false;
  std::uint8_t general_profile_idc = 0;
  std::array<bool, 32> general_profile_compatibility_flag{};
  bool general_progressive_source_flag = false;
  bool general_interlaced_source_flag = false;
  bool general_non_packed_constraint_flag = false;
  bool general_frame_only_constraint_flag = false;
  std::uint8_t general_level_idc = 0;
};

struct Vps {
  std::uint8_t vps_video_parameter_set_id = 0;
  bool vps_base_layer_internal_flag = false;
  bool vps_base_layer_available_flag = false;
  std::uint8_t vps_max_layers_minus1 = 0;
  std::uint8_t vps_max_sub_layers_minus1 = 0;
  bool vps_temporal_id_nesting_flag = false;
  ProfileTierLevel profile_tier_level;
};

// ScalingList values in coded (up-right diagonal) order, [sizeId][matrixId][i]; sizeId 0 uses
// the first 16 entries. dc holds the 16x16 and 32x32 DC values, [sizeId - 2][matrixId].
struct ScalingList {
  std::array<std::array<std::array<std::uint8_t, 64>, 6>, 4> list{};
  std::array<std::array<std::uint8_t, 6>, 2> dc{};
  bool operator==(const ScalingList&) const = default;
};

struct PcmParameters {
  std::uint8_t pcm_sample_bit_depth_luma_minus1 = 0;
  std::uint8_t pcm_sample_bit_depth_chroma_minus1 = 0;
  std::uint8_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  std::uint8_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  bool pcm_loop_filter_disabled_flag = false;
};

struct Sps {
  std::uint8_t sps_video_parameter_set_id = 0;
  std::uint8_t sps_max_sub_layers_minus1 = 0;
  bool sps_temporal_id_nesting_flag = false;
  ProfileTierLevel profile_tier_level;
  std::uint8_t sps_seq_parameter_set_id = 0;
  std::uint8_t chroma_format_idc = 0;
  bool separate_colour_plane_flag = false;
  std::uint32_t pic_width_in_luma_samples = 0;
  std::uint32_t pic_height_in_luma_samples = 0;
  bool conformance_window_flag = false;
  std::uint32_t conf_win_left_offset = 0;
  std::uint32_t conf_win_right_offset = 0;
  std::uint32_t conf_win_top_offset = 0;
  std::uint32_t conf_win_bottom_offset = 0;
  std::uint8_t bit_depth_luma_minus8 = 0;
  std::uint8_t bit_depth_chroma_minus8 = 0;
  std::uint8_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool sps_sub_layer_ordering_info_present_flag = false;
  std::uint8_t log2_min_luma_coding_block_size_minus3 = 0;
  std::uint8_t log2_diff_max_min_luma_coding_block_size = 0;
  std::uint8_t log2_min_luma_transform_block_size_minus2 = 0;
  std::uint8_t log2_diff_max_min_luma_transform_block_size = 0;
  std::uint8_t max_transform_hierarchy_depth_inter = 0;
  std::uint8_t max_transform_hierarchy_depth_intra = 0;
  bool scaling_list_enabled_flag = false;
  std::optional<ScalingList> scaling_list;
  bool amp_enabled_flag = false;
  bool sample_adaptive_offset_enabled_flag = false;
  bool pcm_enabled_flag = false;
  std::optional<PcmParameters> pcm;
  std::uint8_t num_short_term_ref_pic_sets = 0;
  bool long_term_ref_pics_present_flag = false;
  std::uint32_t num_long_term_ref_pics_sps = 0;
  bool sps_temporal_mvp_enabled_flag = false;
  bool strong_intra_smoothing_enabled_flag = false;
  bool vui_parameters_present_flag = false;
  bool video_full_range_flag = false;
  std::uint8_t colour_primaries = 2;
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coeffs = 2;
  // Name of the first enabled range-extension coding tool the decoder lacks, else null.
  const char* unsupported_range_extension = nullptr;
  // Screen content coding changes the slice syntax; kept so that activation can refuse it.
  bool sps_scc_extension_flag = false;
};

struct TileParameters {
  bool uniform_spacing_flag = false;
  bool loop_filter_across_tiles_enabled_flag = false;
  std::vector<std::uint16_t> column_width_minus1;
  std::vector<std::uint16_t> row_height_minus1;
};

struct Pps {
  std::uint8_t pps_pic_parameter_set_id = 0;
  std::uint8_t pps_seq_parameter_set_id = 0;
  bool dependent_slice_segments_enabled_flag = false;
  bool output_flag_present_flag = false;
  std::uint8_t num_extra_slice_header_bits = 0;
  bool sign_data_hiding_enabled_flag = false;
  bool cabac_init_present_flag = false;
  std::uint8_t num_ref_idx_l0_default_active_minus1 = 0;
  std::uint8_t num_ref_idx_l1_default_active_minus1 = 0;
  std::int8_t init_qp_minus26 = 0;
  bool constrained_intra_pred_flag = false;
  bool transform_skip_enabled_flag = false;
  bool cu_qp_delta_enabled_flag = false;
  std::uint8_t diff_cu_qp_delta_depth = 0;
  std::int8_t pps_cb_qp_offset = 0;
  std::int8_t pps_cr_qp_offset = 0;
  bool pps_slice_chroma_qp_offsets_present_flag = false;
  bool weighted_pred_flag = false;
  bool weighted_bipred_flag = false;
  bool transquant_bypass_enabled_flag = false;
  bool tiles_enabled_flag = false;
  bool entropy_coding_sync_enabled_flag = false;
  std::optional<TileParameters> tiles;
  bool pps_loop_filter_across_slices_enabled_flag = false;
  bool deblocking_filter_control_present_flag = false;
  bool deblocking_filter_override_enabled_flag = false;
  bool pps_deblocking_filter_disabled_flag = false;
  std::int8_t pps_beta_offset_div2 = 0;
  std::int8_t pps_tc_offset_div2 = 0;
  bool pps_scaling_list_data_present_flag = false;
  std::optional<ScalingList> scaling_list;
  bool lists_modification_present_flag = false;
  std::uint8_t log2_parallel_merge_level_minus2 = 0;
  bool slice_segment_header_extension_present_flag = false;
  std::uint8_t log2_sao_offset_scale_luma = 0;
  std::uint8_t log2_sao_offset_scale_chroma = 0;
  // Kept so that activation can refuse screen content coding.
  bool pps_scc_extension_flag = false;
};

HevcResult<Vps> parse_vps(std::span<const std::uint8_t> rbsp);
HevcResult<Sps> parse_sps(std::span<const std::uint8_t> rbsp);
HevcResult<Pps> parse_pps(std::span<const std::uint8_t> rbsp);

// Sub-structures on the caller's reader, which is left after the structure. Read failures stay
// in the reader (check its status()); value refusals come back as errors.
ProfileTierLevel parse_profile_tier_level(BitReader& r, std::uint8_t max_num_sub_layers_minus1);
ScalingList parse_scaling_list_data(BitReader& r);
// The flat 4x4 lists and the intra/inter defaults for the larger sizes, DC 16.
ScalingList default_scaling_list();
// NumDeltaPocs of set st_rps_idx; `previous` holds those of the sets before it.
HevcResult<std::uint32_t> parse_st_ref_pic_set(BitReader& r, std::uint8_t st_rps_idx,
                                               std::span<const std::uint32_t> previous);
HevcResult<void> skip_vui_remainder(BitReader& r, std::uint8_t sps_max_sub_layers_minus1);
HevcResult<void> skip_hrd_parameters(BitReader& r, std::uint8_t max_num_sub_layers_minus1);

// Derived SPS quantities, computed in int so that narrowed fields cannot wrap.
inline int min_cb_log2_size(const Sps& s) { return int{s.log2_min_luma_coding_block_size_minus3} + 3; }
inline int ctb_log2_size(const Sps& s) { return min_cb_log2_size(s) + int{s.log2_diff_max_min_luma_coding_block_size}; }
inline int min_tb_log2_size(const Sps& s) { return int{s.log2_min_luma_transform_block_size_minus2} + 2; }
inline int max_tb_log2_size(const Sps& s) { return min_tb_log2_size(s) + int{s.log2_diff_max_min_luma_transform_block_size}; }
inline int bit_depth_luma(const Sps& s) { return 8 + int{s.bit_depth_luma_minus8}; }
inline int chroma_array_type(const Sps& s) { return s.separate_colour_plane_flag ? 0 : s.chroma_format_idc; }

}  // namespace avno::hevc
