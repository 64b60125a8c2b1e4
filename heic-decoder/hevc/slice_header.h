#pragma once
// The slice segment header of an intra slice that is the first and only segment of its picture.
// Every element is read in order so that slice_data_offset is exact; the reference-picture
// elements an I picture does not use are read only to be skipped.

#include <cstdint>
#include <vector>

#include "heic-decoder/hevc/bitstream.h"
#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/parameter_sets.h"

namespace avno::hevc {

struct SliceHeader {
  // Cumulative byte offsets of the substreams from the start of the slice data, counted in the
  // coded bytes (emulation-prevention bytes included).
  std::vector<std::uint32_t> entry_point_offsets;
  std::uint32_t slice_segment_address = 0;
  std::uint32_t slice_pic_order_cnt_lsb = 0;
  std::uint32_t num_entry_point_offsets = 0;
  std::int32_t slice_qp_y = 26;  // SliceQpY = 26 + init_qp_minus26 + slice_qp_delta
  std::uint8_t first_slice_segment_in_pic_flag = 1;
  std::uint8_t no_output_of_prior_pics_flag = 0;
  std::uint8_t dependent_slice_segment_flag = 0;
  std::uint8_t pic_output_flag = 1;
  std::uint8_t slice_sao_luma_flag = 0;
  std::uint8_t slice_sao_chroma_flag = 0;
  std::uint8_t deblocking_filter_override_flag = 0;
  std::uint8_t slice_deblocking_filter_disabled_flag = 0;
  std::uint8_t slice_loop_filter_across_slices_enabled_flag = 0;
  std::uint8_t slice_type = 2;
  std::uint8_t slice_pic_parameter_set_id = 0;
  std::uint8_t colour_plane_id = 0;
  std::int8_t slice_qp_delta = 0;
  std::int8_t slice_cb_qp_offset = 0;
  std::int8_t slice_cr_qp_offset = 0;
  std::int8_t slice_beta_offset_div2 = 0;
  std::int8_t slice_tc_offset_div2 = 0;
  // Index in the payload (emulation prevention removed) of the first byte of slice data.
  std::uint64_t slice_data_offset = 0;
};

// CTB counts of the picture, rounding up; a CTB exponent of 32 or more counts as one CTB.
std::uint64_t pic_width_in_ctbs(const Sps& sps);
std::uint64_t pic_height_in_ctbs(const Sps& sps);

// Reads the header of `unit` against the kept parameter sets. Refusals (exact texts): "PPS ID
// mismatch", "multi-slice pictures", "dependent slice segments", "invalid slice type",
// "inter-predicted ref pic set", "P/B slices not yet implemented", "SliceQpY out of range",
// "num_entry_point_offsets out of range", "offset_len_minus1 out of range", "entry point offset
// overflow", and the reader's own errors.
HevcResult<SliceHeader> parse_slice_segment_header(const NalUnit& unit, const Sps& sps, const Pps& pps);

// Reads and drops the reference-picture elements of a non-IDR slice.
HevcResult<void> skip_slice_reference_fields(BitReader& r, const Sps& sps);

}  // namespace avno::hevc
