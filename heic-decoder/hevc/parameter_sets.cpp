/*
 * Parses VPS, SPS and PPS payloads into plain structs, reading fields strictly in bitstream order
 * through one BitReader that is passed down to the helpers. The reader's error is sticky, so runs
 * of reads go unchecked and HEVC_CHECK_READER returns the error at chosen points, mostly before a
 * value steers a loop, a range test or a result. Syntax that the structs do not keep, such as HRD
 * data and reference picture sets, is still read bit by bit, because the next field starts where
 * the last one ended.
 */
#include "heic-decoder/hevc/parameter_sets.h"

#include <string>

#include "heic-decoder/hevc/parameter_sets_tables.h"

namespace avno::hevc {
namespace {

// The reader's sticky error, if any, ends the parse.
#define HEVC_CHECK_READER(r)                                           \
  do {                                                                 \
    if (auto status_ = (r).status(); !status_) return std::unexpected(status_.error()); \
  } while (0)

std::unexpected<HevcError> bitstream_error(const char* text) {
  return std::unexpected(HevcError::invalid_bitstream(text));
}

// Widths computed from narrowed fields may exceed 32; read_bits refuses those.
std::uint32_t read_bits_wide(BitReader& r, int n) {
  // Choosing 33 before the narrowing cast matters: a width of 255 + 4 = 259 would otherwise become
  // 3 in eight bits and pass as valid.
  return r.read_bits(static_cast<std::uint8_t>(n > 32 ? 33 : n));
}

void skip_bits(BitReader& r, int n) {
  // Works in steps of at most 32 bits, so 88 becomes 32, 32 and 24; a failed reader ends the loop
  // early.
  while (n > 0 && !r.failed()) {
    const int step = n > 32 ? 32 : n;
    r.read_bits(static_cast<std::uint8_t>(step));
    n -= step;
  }
}

HevcResult<void> skip_sub_layer_hrd_parameters(BitReader& r, std::uint32_t cpb_cnt_minus1,
                                               bool sub_pic_hrd_params_present_flag) {
  // The bound is inclusive because the count is coded minus one. skip_hrd_parameters has already
  // refused values of 32 and above, so this runs at most 32 times.
  for (std::uint32_t j = 0; j <= cpb_cnt_minus1 && !r.failed(); ++j) {
    r.read_ue();  // bit_rate_value_minus1
    r.read_ue();  // cpb_size_value_minus1
    if (sub_pic_hrd_params_present_flag) {
      r.read_ue();  // cpb_size_du_value_minus1
      r.read_ue();  // bit_rate_du_value_minus1
    }
    r.read_bit();  // cbr_flag
  }
  HEVC_CHECK_READER(r);
  return {};
}

}  // namespace

// Returns a plain struct even when the reader has failed, so the caller must check the reader
// before it relies on the result. max_num_sub_layers_minus1 comes from three-bit fields in both
// callers, which keeps it within the eight-entry arrays below.
ProfileTierLevel parse_profile_tier_level(BitReader& r, std::uint8_t max_num_sub_layers_minus1) {
  ProfileTierLevel p;
  p.general_profile_space = static_cast<std::uint8_t>(r.read_bits(2));
  p.general_tier_flag = r.read_flag();
  p.general_profile_idc = static_cast<std::uint8_t>(r.read_bits(5));
  for (bool& f : p.general_profile_compatibility_flag) f = r.read_flag();
  p.general_progressive_source_flag = r.read_flag();
  p.general_interlaced_source_flag = r.read_flag();
  p.general_non_packed_constraint_flag = r.read_flag();
  p.general_frame_only_constraint_flag = r.read_flag();
  r.read_bits(32);  // 44 bits of further constraint and reserved flags
  r.read_bits(12);
  p.general_level_idc = static_cast<std::uint8_t>(r.read_bits(8));
  if (max_num_sub_layers_minus1 > 0) {
    bool profile_present[8] = {};
    bool level_present[8] = {};
    // The presence flags of all sub-layers precede the first sub-layer's data, so they have to be
    // remembered for the second loop.
    for (unsigned i = 0; i < max_num_sub_layers_minus1; ++i) {
      profile_present[i] = r.read_flag();
      level_present[i] = r.read_flag();
    }
    // Pads the flag pairs to eight: with two sub-layers, two pairs are read above and six are
    // skipped here, 16 bits in total.
    for (unsigned i = max_num_sub_layers_minus1; i < 8; ++i) r.read_bits(2);
    for (unsigned i = 0; i < max_num_sub_layers_minus1; ++i) {
      if (profile_present[i]) skip_bits(r, 88);
      if (level_present[i]) skip_bits(r, 8);
    }
  }
  return p;
}

// Builds the lists used when none are coded, which are also the starting point of
// parse_scaling_list_data. Size 0 stays flat at 16; for sizes 1 to 3, matrices 0..2 take the intra
// table and 3..5 the inter table. The DC values are 16 throughout.
ScalingList default_scaling_list() {
  ScalingList s;
  for (auto& size : s.list)
    for (auto& matrix : size) matrix.fill(16);
  for (auto& size : s.dc) size.fill(16);
  for (int size_id = 1; size_id <= 3; ++size_id)
    for (int matrix_id = 0; matrix_id < 6; ++matrix_id)
      s.list[size_id][matrix_id] = matrix_id < 3 ? kDefaultScalingListIntra : kDefaultScalingListInter;
  return s;
}

// Overwrites a default set matrix by matrix, so a matrix that is skipped with continue keeps its
// default. Like parse_profile_tier_level, it leaves a reader failure for the caller to detect.
ScalingList parse_scaling_list_data(BitReader& r) {
  ScalingList s = default_scaling_list();
  for (int size_id = 0; size_id < 4; ++size_id) {
    // The largest size codes only matrices 0 and 3, and its reference deltas count in the same
    // steps of three.
    const int step = size_id == 3 ? 3 : 1;
    for (int matrix_id = 0; matrix_id < 6 && !r.failed(); matrix_id += step) {
      if (!r.read_flag()) {  // scaling_list_pred_mode_flag
        const std::uint32_t delta = r.read_ue();
        if (delta == 0 || r.failed()) continue;
        // Computed in 64 bits so that a large delta gives a negative number and does not wrap. For
        // size 3, matrix 3 and delta 1 refer to matrix 0.
        const std::int64_t ref = std::int64_t{matrix_id} - std::int64_t{delta} * step;
        if (ref < 0) continue;  // a reference before the first matrix keeps the default
        s.list[size_id][matrix_id] = s.list[size_id][ref];
        // A copied matrix takes its DC value along, since the two are stored apart.
        if (size_id >= 2) s.dc[size_id - 2][matrix_id] = s.dc[size_id - 2][ref];
        continue;
      }
      std::uint32_t next_coef = 8;
      if (size_id >= 2) {
        // The coded DC value is an offset from 8, and the sum also serves as the predictor of the
        // first coefficient. A coded -3 gives 5; the unsigned addition makes the wrap well
        // defined.
        next_coef = static_cast<std::uint32_t>(r.read_se()) + 8u;
        s.dc[size_id - 2][matrix_id] = static_cast<std::uint8_t>(next_coef);
      }
      const int coef_num = size_id == 0 ? 16 : 64;
      for (int i = 0; i < coef_num && !r.failed(); ++i) {
        // Each coefficient is a difference from the previous one, modulo 256: 250 followed by +10
        // gives 4. Values are stored in coded order, with no scan reordering here.
        next_coef = (next_coef + static_cast<std::uint32_t>(r.read_se())) & 0xFFu;
        s.list[size_id][matrix_id][i] = static_cast<std::uint8_t>(next_coef);
      }
    }
  }
  return s;
}

// Answers only the number of entries in the set. The caller needs that number because an
// inter-predicted set codes its flags per entry of the set before it, so a wrong count would
// misplace every later field.
HevcResult<std::uint32_t> parse_st_ref_pic_set(BitReader& r, std::uint8_t st_rps_idx,
                                               std::span<const std::uint32_t> previous) {
  if (st_rps_idx != 0 && r.read_flag()) {  // inter_ref_pic_set_prediction_flag
    HEVC_CHECK_READER(r);
    if (previous.empty()) return bitstream_error("inter-predicted st_ref_pic_set without a previous set");
    const std::uint32_t n = previous.back();
    r.read_bit();  // delta_rps_sign
    r.read_ue();   // abs_delta_rps_minus1
    std::uint32_t count = 0;
    // There is one more round than the previous set has entries: n = 3 reads four. The 64-bit
    // counter lets the inclusive bound end even at the largest 32-bit n.
    for (std::uint64_t j = 0; j <= n && !r.failed(); ++j) {
      const bool used = r.read_flag();
      // The second flag is present in the bitstream only when the first is clear.
      const bool use_delta = used ? false : r.read_flag();
      if (used || use_delta) ++count;
    }
    HEVC_CHECK_READER(r);
    return count;
  }
  const std::uint32_t negative = r.read_ue();
  const std::uint32_t positive = r.read_ue();
  HEVC_CHECK_READER(r);
  // Checking both counts before adding them keeps the sum at 8192 or less, so it cannot overflow
  // and the loop below stays short.
  if (negative > 4096 || positive > 4096) return bitstream_error("st_ref_pic_set pic count out of range");
  for (std::uint32_t i = 0; i < negative + positive && !r.failed(); ++i) {
    r.read_ue();   // delta_poc_sN_minus1
    r.read_bit();  // used_by_curr_pic_sN_flag
  }
  HEVC_CHECK_READER(r);
  return negative + positive;
}

HevcResult<void> skip_hrd_parameters(BitReader& r, std::uint8_t max_num_sub_layers_minus1) {
  const bool nal = r.read_flag();
  const bool vcl = r.read_flag();
  bool sub_pic = false;
  // The common fields exist only if at least one of the two HRD kinds is present, while the
  // per-sub-layer loop below runs in either case.
  if (nal || vcl) {
    sub_pic = r.read_flag();
    if (sub_pic) r.read_bits(8 + 5 + 1 + 5);
    r.read_bits(4 + 4);  // bit_rate_scale, cpb_size_scale
    if (sub_pic) r.read_bits(4);
    r.read_bits(5 + 5 + 5);
  }
  for (unsigned i = 0; i <= max_num_sub_layers_minus1; ++i) {
    const bool fixed_general = r.read_flag();
    // When the general flag is set, the second flag is not coded and counts as true. That choice
    // decides whether a duration or the low-delay flag comes next.
    const bool fixed_within_cvs = fixed_general ? true : r.read_flag();
    bool low_delay = false;
    if (fixed_within_cvs)
      r.read_ue();  // elemental_duration_in_tc_minus1
    else
      low_delay = r.read_flag();
    std::uint32_t cpb_cnt_minus1 = 0;
    if (!low_delay) cpb_cnt_minus1 = r.read_ue();
    HEVC_CHECK_READER(r);
    // Must come before the count is used, since it bounds the loops in
    // skip_sub_layer_hrd_parameters.
    if (cpb_cnt_minus1 >= 32) return bitstream_error("cpb_cnt_minus1 out of range");
    // Each kind has its own table of the same shape, NAL first, so with both present the skip runs
    // twice.
    if (nal) {
      if (auto s = skip_sub_layer_hrd_parameters(r, cpb_cnt_minus1, sub_pic); !s) return s;
    }
    if (vcl) {
      if (auto s = skip_sub_layer_hrd_parameters(r, cpb_cnt_minus1, sub_pic); !s) return s;
    }
  }
  HEVC_CHECK_READER(r);
  return {};
}

// Keeps none of what it reads. It exists so that parse_sps_tail finds the SPS extension flag at
// the right bit.
HevcResult<void> skip_vui_remainder(BitReader& r, std::uint8_t sps_max_sub_layers_minus1) {
  if (r.read_flag()) {  // chroma_loc_info_present_flag
    r.read_ue();
    r.read_ue();
  }
  r.read_bits(3);  // neutral_chroma_indication_flag, field_seq_flag, frame_field_info_present_flag
  if (r.read_flag()) {  // default_display_window_flag
    for (int i = 0; i < 4; ++i) r.read_ue();
  }
  if (r.read_flag()) {  // vui_timing_info_present_flag
    r.read_bits(32);
    r.read_bits(32);
    if (r.read_flag()) r.read_ue();  // vui_num_ticks_poc_diff_one_minus1
    if (r.read_flag()) {            // vui_hrd_parameters_present_flag
      HEVC_CHECK_READER(r);
      if (auto s = skip_hrd_parameters(r, sps_max_sub_layers_minus1); !s) return s;
    }
  }
  if (r.read_flag()) {  // bitstream_restriction_flag
    r.read_bits(3);
    for (int i = 0; i < 5; ++i) r.read_ue();
  }
  HEVC_CHECK_READER(r);
  return {};
}

HevcResult<Vps> parse_vps(std::span<const std::uint8_t> rbsp) {
  // The header fields below index bytes 0 to 3 directly, without the reader's own end check, so
  // the length has to be tested first.
  if (rbsp.size() < 4) return bitstream_error("unexpected end of data");
  Vps v;
  v.vps_video_parameter_set_id = rbsp[0] >> 4;
  v.vps_base_layer_internal_flag = (rbsp[0] >> 3) & 1;
  v.vps_base_layer_available_flag = (rbsp[0] >> 2) & 1;
  // This six-bit field straddles two bytes: its top two bits end byte 0 and its low four begin
  // byte 1. Bytes 0x0C 0x01 give id 0, both base-layer flags set, zero for both minus1 counts, and
  // the nesting flag set.
  v.vps_max_layers_minus1 = static_cast<std::uint8_t>(((rbsp[0] & 3) << 4) | (rbsp[1] >> 4));
  v.vps_max_sub_layers_minus1 = (rbsp[1] >> 1) & 7;
  v.vps_temporal_id_nesting_flag = rbsp[1] & 1;
  if (rbsp[2] != 0xFF || rbsp[3] != 0xFF) return std::unexpected(HevcError::invalid_value("VPS", "invalid reserved bits"));
  // Bit reading resumes after the four bytes decoded by hand. Nothing after the profile, tier and
  // level data is parsed.
  BitReader r(rbsp, 4);
  v.profile_tier_level = parse_profile_tier_level(r, v.vps_max_sub_layers_minus1);
  HEVC_CHECK_READER(r);
  return v;
}

namespace {

HevcResult<void> parse_sps_vui(BitReader& r, Sps& s) {
  if (r.read_flag()) {  // aspect_ratio_info_present_flag
    // The value 255 announces an explicit ratio, two 16-bit numbers skipped in one read; other
    // values have no extra data.
    if (r.read_bits(8) == 255) r.read_bits(32);  // sar_width, sar_height
  }
  if (r.read_flag()) r.read_bit();  // overscan_info_present_flag, overscan_appropriate_flag
  if (r.read_flag()) {              // video_signal_type_present_flag
    r.read_bits(3);                 // video_format
    s.video_full_range_flag = r.read_flag();
    if (r.read_flag()) {  // colour_description_present_flag
      s.colour_primaries = static_cast<std::uint8_t>(r.read_bits(8));
      s.transfer_characteristics = static_cast<std::uint8_t>(r.read_bits(8));
      s.matrix_coeffs = static_cast<std::uint8_t>(r.read_bits(8));
    }
  }
  HEVC_CHECK_READER(r);
  return skip_vui_remainder(r, s.sps_max_sub_layers_minus1);
}

// Reads all nine flags to stay in step, but records only the first one set that has a name.
// Nothing is refused here: the name is left in the Sps for whoever uses it.
void parse_sps_range_extension(BitReader& r, Sps& s) {
  static constexpr const char* kNames[9] = {
      "transform_skip_rotation_enabled_flag", "transform_skip_context_enabled_flag",
      "implicit_rdpcm_enabled_flag",          "explicit_rdpcm_enabled_flag",
      "extended_precision_processing_flag",   "intra_smoothing_disabled_flag",
      nullptr,  // high_precision_offsets_enabled_flag concerns weighted prediction only
      "persistent_rice_adaptation_enabled_flag", "cabac_bypass_alignment_enabled_flag"};
  for (const char* name : kNames) {
    const bool set = r.read_flag();
    if (set && name && !s.unsupported_range_extension) s.unsupported_range_extension = name;
  }
}

// From the block sizes to the end; split off to keep parse_sps readable.
HevcResult<void> parse_sps_tail(BitReader& r, Sps& s) {
  s.log2_min_luma_coding_block_size_minus3 = r.read_ue_u8();
  s.log2_diff_max_min_luma_coding_block_size = r.read_ue_u8();
  s.log2_min_luma_transform_block_size_minus2 = r.read_ue_u8();
  s.log2_diff_max_min_luma_transform_block_size = r.read_ue_u8();
  s.max_transform_hierarchy_depth_inter = r.read_ue_u8();
  s.max_transform_hierarchy_depth_intra = r.read_ue_u8();
  s.scaling_list_enabled_flag = r.read_flag();
  // Lists have two sources once enabled: a further flag selects coded data, and without it the
  // defaults apply. With the enabling flag clear, that further flag is not in the bitstream.
  if (s.scaling_list_enabled_flag)
    s.scaling_list = r.read_flag() ? parse_scaling_list_data(r) : default_scaling_list();
  s.amp_enabled_flag = r.read_flag();
  s.sample_adaptive_offset_enabled_flag = r.read_flag();
  s.pcm_enabled_flag = r.read_flag();
  if (s.pcm_enabled_flag) {
    PcmParameters p;
    p.pcm_sample_bit_depth_luma_minus1 = static_cast<std::uint8_t>(r.read_bits(4));
    p.pcm_sample_bit_depth_chroma_minus1 = static_cast<std::uint8_t>(r.read_bits(4));
    p.log2_min_pcm_luma_coding_block_size_minus3 = r.read_ue_u8();
    p.log2_diff_max_min_pcm_luma_coding_block_size = r.read_ue_u8();
    p.pcm_loop_filter_disabled_flag = r.read_flag();
    s.pcm = p;
  }
  s.num_short_term_ref_pic_sets = r.read_ue_u8();
  // The set count has to be known good before it drives the loop below.
  HEVC_CHECK_READER(r);
  // At most 255 sets: a fixed array, so no allocation can fail here.
  std::array<std::uint32_t, 256> num_delta_pocs{};
  for (unsigned i = 0; i < s.num_short_term_ref_pic_sets; ++i) {
    // The span covers just the sets already parsed, so its last element is the count of set i - 1.
    // It is empty for i = 0, where the callee does not look at it.
    auto n = parse_st_ref_pic_set(r, static_cast<std::uint8_t>(i), std::span(num_delta_pocs.data(), i));
    if (!n) return std::unexpected(n.error());
    num_delta_pocs[i] = *n;
  }
  s.long_term_ref_pics_present_flag = r.read_flag();
  if (s.long_term_ref_pics_present_flag) {
    s.num_long_term_ref_pics_sps = r.read_ue();
    HEVC_CHECK_READER(r);
    if (s.num_long_term_ref_pics_sps > 32) return bitstream_error("num_long_term_ref_pics_sps out of range");
    for (std::uint32_t i = 0; i < s.num_long_term_ref_pics_sps; ++i) {
      // The width of this entry depends on a field that parse_sps read earlier, so that field must
      // be set before this function is called.
      read_bits_wide(r, int{s.log2_max_pic_order_cnt_lsb_minus4} + 4);
      r.read_bit();
    }
  }
  s.sps_temporal_mvp_enabled_flag = r.read_flag();
  s.strong_intra_smoothing_enabled_flag = r.read_flag();
  s.vui_parameters_present_flag = r.read_flag();
  HEVC_CHECK_READER(r);
  if (s.vui_parameters_present_flag) {
    if (auto v = parse_sps_vui(r, s); !v) return v;
  }
  // All eight extension bits come before any extension payload, hence range is kept until the
  // others are read. Only the range extension's payload is parsed.
  if (r.read_flag()) {  // sps_extension_present_flag
    const bool range = r.read_flag();
    r.read_bits(2);  // multilayer, 3d
    s.sps_scc_extension_flag = r.read_flag();
    r.read_bits(4);  // sps_extension_4bits
    if (range) parse_sps_range_extension(r, s);
  }
  HEVC_CHECK_READER(r);
  return {};
}

}  // namespace

HevcResult<Sps> parse_sps(std::span<const std::uint8_t> rbsp) {
  BitReader r(rbsp);
  Sps s;
  s.sps_video_parameter_set_id = static_cast<std::uint8_t>(r.read_bits(4));
  s.sps_max_sub_layers_minus1 = static_cast<std::uint8_t>(r.read_bits(3));
  s.sps_temporal_id_nesting_flag = r.read_flag();
  // The sub-layer count sizes the profile data that follows, so a failed read must end the parse
  // here.
  HEVC_CHECK_READER(r);
  s.profile_tier_level = parse_profile_tier_level(r, s.sps_max_sub_layers_minus1);
  s.sps_seq_parameter_set_id = r.read_ue_u8();
  s.chroma_format_idc = r.read_ue_u8();
  // The flag is coded for chroma format 3 alone; in other formats reading it would shift every
  // later field by one bit.
  if (s.chroma_format_idc == 3) s.separate_colour_plane_flag = r.read_flag();
  s.pic_width_in_luma_samples = r.read_ue();
  s.pic_height_in_luma_samples = r.read_ue();
  s.conformance_window_flag = r.read_flag();
  if (s.conformance_window_flag) {
    s.conf_win_left_offset = r.read_ue();
    s.conf_win_right_offset = r.read_ue();
    s.conf_win_top_offset = r.read_ue();
    s.conf_win_bottom_offset = r.read_ue();
  }
  s.bit_depth_luma_minus8 = r.read_ue_u8();
  s.bit_depth_chroma_minus8 = r.read_ue_u8();
  HEVC_CHECK_READER(r);
  // Limits both depths to 16 bits, so a sample fits the 16-bit planes.
  if (s.bit_depth_luma_minus8 > 8 || s.bit_depth_chroma_minus8 > 8)
    return bitstream_error("SPS bit_depth_minus8 must be within 0..=8");
  s.log2_max_pic_order_cnt_lsb_minus4 = r.read_ue_u8();
  s.sps_sub_layer_ordering_info_present_flag = r.read_flag();
  // With the flag clear, only one group of three values is coded. For sps_max_sub_layers_minus1 =
  // 2 the loop runs three times with the flag set and once without it.
  for (unsigned i = s.sps_sub_layer_ordering_info_present_flag ? 0 : s.sps_max_sub_layers_minus1;
       i <= s.sps_max_sub_layers_minus1; ++i) {
    r.read_ue();
    r.read_ue();
    r.read_ue();
  }
  HEVC_CHECK_READER(r);
  if (auto tail = parse_sps_tail(r, s); !tail) return std::unexpected(tail.error());
  return s;
}

namespace {

// Refuses coding tools the decoder does not support. The reader is checked before each verdict, so
// truncated data is reported as a read error and not as an unsupported feature.
HevcResult<void> parse_pps_range_extension(BitReader& r, Pps& p) {
  if (p.transform_skip_enabled_flag) {
    const std::uint32_t log2_max_transform_skip_block_size_minus2 = r.read_ue();
    HEVC_CHECK_READER(r);
    if (log2_max_transform_skip_block_size_minus2 != 0)
      return std::unexpected(HevcError::unsupported("transform skip for blocks larger than 4x4"));
  }
  const bool cross_component = r.read_flag();
  HEVC_CHECK_READER(r);
  if (cross_component) return std::unexpected(HevcError::unsupported("cross-component prediction"));
  const bool chroma_qp_offset_list = r.read_flag();
  HEVC_CHECK_READER(r);
  if (chroma_qp_offset_list) return std::unexpected(HevcError::unsupported("chroma QP offset lists"));
  p.log2_sao_offset_scale_luma = r.read_ue_u8();
  p.log2_sao_offset_scale_chroma = r.read_ue_u8();
  HEVC_CHECK_READER(r);
  // Leaves 0 to 2 as accepted values; the message carries both numbers, luma first.
  if (p.log2_sao_offset_scale_luma >= 3 || p.log2_sao_offset_scale_chroma >= 3)
    return std::unexpected(HevcError::invalid_value(
        "PPS", "log2_sao_offset_scale out of range: " + std::to_string(p.log2_sao_offset_scale_luma) + "/" +
                   std::to_string(p.log2_sao_offset_scale_chroma)));
  return {};
}

HevcResult<void> parse_pps_tiles(BitReader& r, Pps& p) {
  const auto columns = static_cast<std::uint16_t>(r.read_ue());
  const auto rows = static_cast<std::uint16_t>(r.read_ue());
  TileParameters t;
  t.uniform_spacing_flag = r.read_flag();
  if (!t.uniform_spacing_flag) {
    // The last column's width is not coded, so the minus-one count is exactly the number of
    // entries to read; rows work alike. A failed reader stops the loop early.
    for (unsigned i = 0; i < columns && !r.failed(); ++i) t.column_width_minus1.push_back(static_cast<std::uint16_t>(r.read_ue()));
    for (unsigned i = 0; i < rows && !r.failed(); ++i) t.row_height_minus1.push_back(static_cast<std::uint16_t>(r.read_ue()));
  }
  t.loop_filter_across_tiles_enabled_flag = r.read_flag();
  HEVC_CHECK_READER(r);
  // Both counts are coded minus one, so 0 and 0 mean a single tile, which is accepted.
  if (columns != 0 || rows != 0) return std::unexpected(HevcError::unsupported("PPS with multiple tiles"));
  p.tiles = std::move(t);
  return {};
}

}  // namespace

HevcResult<Pps> parse_pps(std::span<const std::uint8_t> rbsp) {
  BitReader r(rbsp);
  Pps p;
  p.pps_pic_parameter_set_id = r.read_ue_u8();
  p.pps_seq_parameter_set_id = r.read_ue_u8();
  p.dependent_slice_segments_enabled_flag = r.read_flag();
  p.output_flag_present_flag = r.read_flag();
  p.num_extra_slice_header_bits = static_cast<std::uint8_t>(r.read_bits(3));
  p.sign_data_hiding_enabled_flag = r.read_flag();
  p.cabac_init_present_flag = r.read_flag();
  p.num_ref_idx_l0_default_active_minus1 = r.read_ue_u8();
  p.num_ref_idx_l1_default_active_minus1 = r.read_ue_u8();
  p.init_qp_minus26 = r.read_se_i8();
  p.constrained_intra_pred_flag = r.read_flag();
  p.transform_skip_enabled_flag = r.read_flag();
  p.cu_qp_delta_enabled_flag = r.read_flag();
  // The depth is coded only with the flag set; otherwise it keeps the value from the Pps
  // initialiser.
  if (p.cu_qp_delta_enabled_flag) p.diff_cu_qp_delta_depth = r.read_ue_u8();
  p.pps_cb_qp_offset = r.read_se_i8();
  p.pps_cr_qp_offset = r.read_se_i8();
  p.pps_slice_chroma_qp_offsets_present_flag = r.read_flag();
  p.weighted_pred_flag = r.read_flag();
  p.weighted_bipred_flag = r.read_flag();
  p.transquant_bypass_enabled_flag = r.read_flag();
  p.tiles_enabled_flag = r.read_flag();
  p.entropy_coding_sync_enabled_flag = r.read_flag();
  // Everything read so far is confirmed before the tile flag opens an optional section.
  HEVC_CHECK_READER(r);
  if (p.tiles_enabled_flag) {
    if (auto t = parse_pps_tiles(r, p); !t) return std::unexpected(t.error());
  }
  p.pps_loop_filter_across_slices_enabled_flag = r.read_flag();
  p.deblocking_filter_control_present_flag = r.read_flag();
  if (p.deblocking_filter_control_present_flag) {
    p.deblocking_filter_override_enabled_flag = r.read_flag();
    p.pps_deblocking_filter_disabled_flag = r.read_flag();
    // The two offsets are absent when the filter is disabled, and reading them then would consume
    // bits of the scaling-list fields.
    if (!p.pps_deblocking_filter_disabled_flag) {
      p.pps_beta_offset_div2 = r.read_se_i8();
      p.pps_tc_offset_div2 = r.read_se_i8();
    }
  }
  p.pps_scaling_list_data_present_flag = r.read_flag();
  if (p.pps_scaling_list_data_present_flag) p.scaling_list = parse_scaling_list_data(r);
  p.lists_modification_present_flag = r.read_flag();
  p.log2_parallel_merge_level_minus2 = r.read_ue_u8();
  p.slice_segment_header_extension_present_flag = r.read_flag();
  HEVC_CHECK_READER(r);
  // The payload may end here, so the end is tested before the extension flag is read; otherwise a
  // complete PPS would fail with a read error.
  if (r.at_end()) return p;  // no extension bit at all
  if (r.read_flag()) {       // pps_extension_present_flag
    const bool range = r.read_flag();
    r.read_bits(2);  // multilayer, 3d
    p.pps_scc_extension_flag = r.read_flag();
    r.read_bits(4);  // pps_extension_4bits
    // Without this check a reader failure among the extension bits could go unreported when range
    // is false.
    HEVC_CHECK_READER(r);
    if (range) {
      if (auto e = parse_pps_range_extension(r, p); !e) return std::unexpected(e.error());
    }
  }
  return p;
}

#undef HEVC_CHECK_READER

}  // namespace avno::hevc
