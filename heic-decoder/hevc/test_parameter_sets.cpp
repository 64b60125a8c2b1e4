/*
 * Writes VPS, SPS and PPS payloads element by element in syntax order, with optional elements
 * following the flags that announce them. Field values are not range-checked, so a test can code
 * invalid ones. A hook, where set, writes its structure in place of the default.
 */
#include "heic-decoder/hevc/test_parameter_sets.h"

namespace avno::hevc::testing {

void write_profile_tier_level(BitWriter& w) {
  w.bits(0, 2).flag(false).bits(1, 5);   // space, tier, profile idc 1 (Main)
  w.bits(0x60000000, 32);                // compatibility flags 1 and 2
  w.flag(true).flag(false).flag(false).flag(true);
  // These 44 zero bits and the four flags above fill the 48 bits between the compatibility flags
  // and the level.
  w.bits(0, 32).bits(0, 12);
  w.bits(93, 8);                         // level 3.1
}

std::vector<std::uint8_t> vps_rbsp() {
  BitWriter w;
  w.bits(0, 4).flag(true).flag(true).bits(0, 6).bits(0, 3).flag(true).bits(0xFFFF, 16);
  write_profile_tier_level(w);
  w.flag(true).ue(4).ue(0).ue(0).bits(0, 6).ue(0).flag(false).flag(false);
  return w.trailing().bytes();
}

std::vector<std::uint8_t> sps_rbsp(const SpsFields& s) {
  BitWriter w;
  w.bits(0, 4).bits(0, 3).flag(true);
  write_profile_tier_level(w);
  w.ue(s.sps_seq_parameter_set_id).ue(s.chroma_format_idc);
  // The low byte decides, so 259 writes the flag just as 3 does.
  if ((s.chroma_format_idc & 0xFF) == 3) w.flag(s.separate_colour_plane_flag);
  w.ue(s.width).ue(s.height).flag(s.conformance_window);
  if (s.conformance_window) w.ue(s.conf_left).ue(s.conf_right).ue(s.conf_top).ue(s.conf_bottom);
  w.ue(s.bit_depth_luma_minus8).ue(s.bit_depth_chroma_minus8).ue(s.log2_max_pic_order_cnt_lsb_minus4);
  w.flag(true).ue(4).ue(0).ue(0);  // sub-layer ordering info for the one sub-layer
  w.ue(s.log2_min_cb_minus3).ue(s.log2_diff_max_min_cb).ue(s.log2_min_tb_minus2).ue(s.log2_diff_max_min_tb);
  w.ue(1).ue(1);  // max transform hierarchy depths
  w.flag(s.scaling_list_enabled);
  if (s.scaling_list_enabled) {
    w.flag(bool(s.scaling_list_data));
    if (s.scaling_list_data) s.scaling_list_data(w);
  }
  w.flag(false).flag(s.sao).flag(s.pcm);
  // PCM sample depths are coded minus one, so 7 means 8 bits; the size codes 0 and 1 mean blocks
  // from 8 to 16 samples.
  if (s.pcm) w.bits(7, 4).bits(7, 4).ue(0).ue(1).flag(false);
  w.ue(s.num_short_term_ref_pic_sets);
  if (s.st_ref_pic_sets) {
    s.st_ref_pic_sets(w);
  } else {
    for (std::uint64_t i = 0; i < s.num_short_term_ref_pic_sets; ++i) {
      // The inter prediction flag exists from the second set on; writing it for set 0 would shift
      // the counts.
      if (i) w.flag(false);
      w.ue(0).ue(0);
    }
  }
  w.flag(s.long_term_ref_pics_present);
  if (s.long_term_ref_pics_present) {
    w.ue(s.num_long_term_ref_pics_sps);
    // An order count here is as wide as the slice's own: the default 4 gives 4 + 4 = 8 bits.
    for (std::uint64_t i = 0; i < s.num_long_term_ref_pics_sps; ++i)
      w.bits(0, static_cast<int>(s.log2_max_pic_order_cnt_lsb_minus4 + 4)).flag(false);
  }
  w.flag(s.temporal_mvp).flag(s.strong_intra_smoothing).flag(bool(s.vui));
  if (s.vui) s.vui(w);
  // The hook must write the presence flag itself; without a hook, a zero flag ends the syntax.
  if (s.extension)
    s.extension(w);
  else
    w.flag(false);
  // With trailing cleared there is no stop bit, and the last byte is just filled with zeros.
  if (s.trailing) w.trailing();
  return w.bytes();
}

std::vector<std::uint8_t> pps_rbsp(const PpsFields& p) {
  BitWriter w;
  w.ue(p.pps_pic_parameter_set_id).ue(0).flag(p.dependent_slice_segments_enabled).flag(p.output_flag_present);
  w.bits(static_cast<std::uint64_t>(p.num_extra_slice_header_bits), 3).flag(true).flag(false);
  w.ue(0).ue(0).se(p.init_qp_minus26).flag(false).flag(p.transform_skip_enabled).flag(p.cu_qp_delta_enabled);
  // A depth of 1 puts QP deltas on groups half the CTB size, 32 samples for a CTB of 64.
  if (p.cu_qp_delta_enabled) w.ue(1);
  w.se(p.cb_qp_offset).se(p.cr_qp_offset).flag(p.slice_chroma_qp_offsets_present);
  w.flag(false).flag(false).flag(false).flag(p.tiles_enabled).flag(p.entropy_coding_sync_enabled);
  if (p.tiles_enabled) {
    // Without a hook the grid is one column and one row, evenly spaced, with no loop filtering
    // across tiles.
    if (p.tiles)
      p.tiles(w);
    else
      w.ue(0).ue(0).flag(true).flag(false);
  }
  w.flag(p.loop_filter_across_slices).flag(p.deblocking_control_present);
  if (p.deblocking_control_present) {
    w.flag(p.deblocking_override_enabled).flag(p.deblocking_disabled);
    // The offsets are coded only while deblocking stays enabled, so with deblocking_disabled set
    // their field values have no effect.
    if (!p.deblocking_disabled) w.se(p.beta_offset_div2).se(p.tc_offset_div2);
  }
  w.flag(bool(p.scaling_list_data));
  if (p.scaling_list_data) p.scaling_list_data(w);
  w.flag(false).ue(0).flag(p.slice_segment_header_extension_present);
  if (p.extension)
    p.extension(w);
  else
    w.flag(false);
  if (p.trailing) w.trailing();
  return w.bytes();
}

}  // namespace avno::hevc::testing
