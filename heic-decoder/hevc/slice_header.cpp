#include "heic-decoder/hevc/slice_header.h"

#include <algorithm>

namespace avno::hevc {
namespace {

#define HEVC_CHECK_READER(r)                                                              \
  do {                                                                                    \
    if (auto status_ = (r).status(); !status_) return std::unexpected(status_.error()); \
  } while (0)

std::unexpected<HevcError> header_bitstream_error(const char* text) {
  return std::unexpected(HevcError::invalid_bitstream(text));
}

std::uint64_t ceil_div_pow2(std::uint32_t v, int log2) {
  if (log2 >= 32) return v > 0 ? 1 : 0;
  return (std::uint64_t{v} + (std::uint64_t{1} << log2) - 1) >> log2;
}

// Ceil(Log2(n)) for n >= 1.
int ceil_log2(std::uint64_t n) {
  int bits = 0;
  while (bits < 64 && (std::uint64_t{1} << bits) < n) ++bits;
  return bits;
}

std::uint32_t header_read_bits_wide(BitReader& r, int n) {
  return r.read_bits(static_cast<std::uint8_t>(n > 32 ? 33 : n));
}

// The largest decoded picture buffer any level allows (MaxDpbSize): a reference picture set
// never names more than MaxDpbSize - 1 pictures, so larger counts only come from crafted data,
// whose loops would otherwise run for as long as the slice has bits.
constexpr std::uint32_t kMaxDpbSize = 16;

HevcResult<void> skip_slice_st_ref_pic_set(BitReader& r, const Sps& sps) {
  if (sps.num_short_term_ref_pic_sets != 0 && r.read_flag()) {
    r.read_bit();
    r.read_ue();
    HEVC_CHECK_READER(r);
    return std::unexpected(HevcError::unsupported("inter-predicted ref pic set"));
  }
  const std::uint32_t negative = r.read_ue();
  const std::uint32_t positive = r.read_ue();
  HEVC_CHECK_READER(r);
  // num_negative_pics and num_positive_pics together stay within sps_max_dec_pic_buffering_minus1.
  if (std::uint64_t{negative} + positive > kMaxDpbSize - 1) return header_bitstream_error("st_ref_pic_set pic count out of range");
  for (std::uint32_t i = 0; i < negative + positive && !r.failed(); ++i) {
    r.read_ue();   // delta_poc_sN_minus1
    r.read_bit();  // used_by_curr_pic_sN_flag
  }
  HEVC_CHECK_READER(r);
  return {};
}

HevcResult<void> read_entry_points(BitReader& r, std::uint64_t pic_height_ctbs, SliceHeader& h) {
  h.num_entry_point_offsets = r.read_ue();
  HEVC_CHECK_READER(r);
  if (h.num_entry_point_offsets >= pic_height_ctbs) return header_bitstream_error("num_entry_point_offsets out of range");
  if (h.num_entry_point_offsets == 0) return {};
  const std::uint32_t offset_len_minus1 = r.read_ue();
  HEVC_CHECK_READER(r);
  if (offset_len_minus1 > 31) return header_bitstream_error("offset_len_minus1 out of range");
  // Each entry takes at least one bit, so the list never needs more room than the data has bits.
  const std::uint64_t bits_left = (r.length() - std::min(r.length(), r.byte_pos())) * 8;
  h.entry_point_offsets.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(h.num_entry_point_offsets, bits_left / (offset_len_minus1 + 1) + 1)));
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < h.num_entry_point_offsets; ++i) {
    const std::uint32_t minus1 = r.read_bits(static_cast<std::uint8_t>(offset_len_minus1 + 1));
    HEVC_CHECK_READER(r);
    if (minus1 == UINT32_MAX) return header_bitstream_error("entry point offset overflow");
    sum += std::uint64_t{minus1} + 1;
    if (sum > UINT32_MAX) return header_bitstream_error("entry point offset overflow");
    h.entry_point_offsets.push_back(static_cast<std::uint32_t>(sum));
  }
  return {};
}

void read_deblocking(BitReader& r, const Pps& pps, SliceHeader& h) {
  h.deblocking_filter_override_flag = pps.deblocking_filter_override_enabled_flag ? r.read_flag() : 0;
  if (h.deblocking_filter_override_flag) {
    h.slice_deblocking_filter_disabled_flag = r.read_flag();
    if (!h.slice_deblocking_filter_disabled_flag) {
      h.slice_beta_offset_div2 = r.read_se_i8();
      h.slice_tc_offset_div2 = r.read_se_i8();
    }
  } else {
    h.slice_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
    h.slice_beta_offset_div2 = pps.pps_beta_offset_div2;
    h.slice_tc_offset_div2 = pps.pps_tc_offset_div2;
  }
}

}  // namespace

std::uint64_t pic_width_in_ctbs(const Sps& sps) { return ceil_div_pow2(sps.pic_width_in_luma_samples, ctb_log2_size(sps)); }
std::uint64_t pic_height_in_ctbs(const Sps& sps) { return ceil_div_pow2(sps.pic_height_in_luma_samples, ctb_log2_size(sps)); }

HevcResult<void> skip_slice_reference_fields(BitReader& r, const Sps& sps) {
  if (r.read_flag()) {  // short_term_ref_pic_set_sps_flag
    if (sps.num_short_term_ref_pic_sets > 1) r.read_bits(static_cast<std::uint8_t>(ceil_log2(sps.num_short_term_ref_pic_sets)));
  } else if (auto s = skip_slice_st_ref_pic_set(r, sps); !s) {
    return s;
  }
  if (sps.long_term_ref_pics_present_flag) {
    const std::uint32_t num_long_term_sps = sps.num_long_term_ref_pics_sps > 0 ? r.read_ue() : 0;
    const std::uint32_t num_long_term_pics = r.read_ue();
    HEVC_CHECK_READER(r);
    // The long-term entries share the same picture buffer limit.
    if (num_long_term_sps > sps.num_long_term_ref_pics_sps ||
        std::uint64_t{num_long_term_sps} + num_long_term_pics > kMaxDpbSize - 1)
      return header_bitstream_error("long-term ref pic count out of range");
    const std::uint32_t entries = num_long_term_sps + num_long_term_pics;
    const int poc_bits = int{sps.log2_max_pic_order_cnt_lsb_minus4} + 4;
    for (std::uint32_t i = 0; i < entries && !r.failed(); ++i) {
      if (i < num_long_term_sps) {
        if (sps.num_long_term_ref_pics_sps > 1) r.read_bits(static_cast<std::uint8_t>(ceil_log2(sps.num_long_term_ref_pics_sps)));
      } else {
        header_read_bits_wide(r, poc_bits);
        r.read_bit();
      }
      if (r.read_flag()) r.read_ue();  // delta_poc_msb_present_flag, delta_poc_msb_cycle_lt
    }
  }
  if (sps.sps_temporal_mvp_enabled_flag) r.read_bit();
  HEVC_CHECK_READER(r);
  return {};
}

HevcResult<SliceHeader> parse_slice_segment_header(const NalUnit& unit, const Sps& sps, const Pps& pps) {
  BitReader r(unit.payload);
  SliceHeader h;
  h.first_slice_segment_in_pic_flag = r.read_flag();
  const bool irap = unit.nal_unit_type >= 16 && unit.nal_unit_type <= 23;
  if (irap) h.no_output_of_prior_pics_flag = r.read_flag();
  h.slice_pic_parameter_set_id = r.read_ue_u8();
  HEVC_CHECK_READER(r);
  if (h.slice_pic_parameter_set_id != pps.pps_pic_parameter_set_id) return header_bitstream_error("PPS ID mismatch");
  if (!h.first_slice_segment_in_pic_flag) {
    h.dependent_slice_segment_flag = pps.dependent_slice_segments_enabled_flag ? r.read_flag() : 0;
    const std::uint64_t ctbs = pic_width_in_ctbs(sps) * pic_height_in_ctbs(sps);
    if (ctbs >= 2) header_read_bits_wide(r, ceil_log2(ctbs));
    HEVC_CHECK_READER(r);
    return std::unexpected(HevcError::unsupported(h.dependent_slice_segment_flag ? "dependent slice segments"
                                                                                  : "multi-slice pictures"));
  }
  r.read_bits(pps.num_extra_slice_header_bits);  // slice_reserved_flag
  h.slice_type = r.read_ue_u8();
  HEVC_CHECK_READER(r);
  if (h.slice_type >= 3) return header_bitstream_error("invalid slice type");
  if (pps.output_flag_present_flag) h.pic_output_flag = r.read_flag();
  if (sps.separate_colour_plane_flag) h.colour_plane_id = static_cast<std::uint8_t>(r.read_bits(2));
  if (unit.nal_unit_type != 19 && unit.nal_unit_type != 20) {
    h.slice_pic_order_cnt_lsb = header_read_bits_wide(r, int{sps.log2_max_pic_order_cnt_lsb_minus4} + 4);
    HEVC_CHECK_READER(r);
    if (auto s = skip_slice_reference_fields(r, sps); !s) return std::unexpected(s.error());
  }
  if (sps.sample_adaptive_offset_enabled_flag) {
    h.slice_sao_luma_flag = r.read_flag();
    if (chroma_array_type(sps) != 0) h.slice_sao_chroma_flag = r.read_flag();
  }
  HEVC_CHECK_READER(r);
  if (h.slice_type != 2) return std::unexpected(HevcError::unsupported("P/B slices not yet implemented"));
  h.slice_qp_delta = r.read_se_i8();
  if (pps.pps_slice_chroma_qp_offsets_present_flag) {
    h.slice_cb_qp_offset = r.read_se_i8();
    h.slice_cr_qp_offset = r.read_se_i8();
  }
  read_deblocking(r, pps, h);
  const bool filters_on = h.slice_sao_luma_flag || h.slice_sao_chroma_flag || !h.slice_deblocking_filter_disabled_flag;
  h.slice_loop_filter_across_slices_enabled_flag =
      (pps.pps_loop_filter_across_slices_enabled_flag && filters_on) ? r.read_flag() : pps.pps_loop_filter_across_slices_enabled_flag;
  HEVC_CHECK_READER(r);
  if (pps.tiles_enabled_flag || pps.entropy_coding_sync_enabled_flag) {
    if (auto e = read_entry_points(r, pic_height_in_ctbs(sps), h); !e) return std::unexpected(e.error());
  }
  if (pps.slice_segment_header_extension_present_flag) {
    const std::uint32_t length = r.read_ue();
    r.skip_bits(std::uint64_t{length} * 8);
  }
  HEVC_CHECK_READER(r);
  if (r.at_end()) return header_bitstream_error("unexpected end of data");  // byte_alignment() needs a bit
  h.slice_data_offset = r.byte_pos() + 1;
  h.slice_qp_y = 26 + pps.init_qp_minus26 + h.slice_qp_delta;
  // Left open by the syntax's own rules; refused here so that every later stage sees a QP that
  // the context initialisation and dequantisation tables cover.
  if (h.slice_qp_y < -6 * int{sps.bit_depth_luma_minus8} || h.slice_qp_y > 51) return header_bitstream_error("SliceQpY out of range");
  return h;
}

#undef HEVC_CHECK_READER

}  // namespace avno::hevc
