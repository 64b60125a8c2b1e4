/*
 * Decodes an intra picture from a NAL unit stream. The parameter sets are gathered first and
 * checked against what the later stages can handle; only then is the picture allocated and its
 * cropping window recorded. Each base layer slice then goes through header parsing, entropy
 * decoding and reconstruction, deblocking and sample adaptive offset, all working in place on the
 * same picture. The first error ends the work and is returned to the caller, except that a failed
 * wavefront attempt is repeated serially.
 */
#include "heic-decoder/hevc/decoder.h"

#include <algorithm>
#include <string>

#include "heic-decoder/hevc/deblock.h"
#include "heic-decoder/hevc/sao.h"
#include "heic-decoder/hevc/slice_data.h"
#include "heic-decoder/hevc/slice_header.h"
#include "heic-decoder/hevc/slice_state.h"

namespace avno::hevc {
namespace {

// Accepts types 0 to 9 and 16 to 21 in layer 0; units of other layers are skipped, not refused.
bool is_base_layer_slice(const NalUnit& u) {
  return u.nuh_layer_id == 0 && (u.nal_unit_type <= 9 || (u.nal_unit_type >= 16 && u.nal_unit_type <= 21));
}

// Saturating keeps a huge offset huge. With wrapping, 0x80000000 * 2 would become 0 and slip
// through the window check below.
std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t p = std::uint64_t{a} * b;
  return p > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(p);
}
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(s);
}

HevcResult<void> apply_conformance_window(const Sps& sps, DecodedPicture& pic) {
  if (!sps.conformance_window_flag) return {};
  // Window offsets are coded in chroma units, so they are scaled to luma samples. In 4:2:0 a
  // bottom offset of 4 removes 8 rows, which turns 1088 into 1080.
  const auto sw = static_cast<std::uint32_t>(sub_width_c(sps.chroma_format_idc));
  const auto sh = static_cast<std::uint32_t>(sub_height_c(sps.chroma_format_idc));
  const std::uint32_t l = saturating_mul(sps.conf_win_left_offset, sw), r = saturating_mul(sps.conf_win_right_offset, sw);
  const std::uint32_t t = saturating_mul(sps.conf_win_top_offset, sh), b = saturating_mul(sps.conf_win_bottom_offset, sh);
  // Using >= means at least one column and one row must remain visible.
  if (saturating_add(l, r) >= pic.width || saturating_add(t, b) >= pic.height)
    return std::unexpected(HevcError::invalid_value(
        "SPS", "conformance window (" + std::to_string(l) + "," + std::to_string(r) + "," + std::to_string(t) + "," +
                   std::to_string(b) + ") exceeds picture " + std::to_string(pic.width) + "x" +
                   std::to_string(pic.height)));
  // Only the margins are stored here; the planes keep their full coded size.
  pic.conf_win_left = l;
  pic.conf_win_right = r;
  pic.conf_win_top = t;
  pic.conf_win_bottom = b;
  return {};
}

// Back to the state of a fresh allocation, for a second picture in the same stream.
void reset_picture(DecodedPicture& pic) {
  // Sizes, colour fields and the conformance window are left alone, since they come from the SPS
  // and hold for the next slice too.
  for (int c = 0; c < 3; ++c) {
    std::fill(pic.plane(c).begin(), pic.plane(c).end(), kNotReconstructed);
    std::fill(pic.reconstructed[c].begin(), pic.reconstructed[c].end(), std::uint8_t{0});
  }
  std::fill(pic.edge_flags.begin(), pic.edge_flags.end(), std::uint8_t{0});
  std::fill(pic.qp_map.begin(), pic.qp_map.end(), std::int8_t{0});
}

}  // namespace

HevcResult<void> check_activation(const Sps& sps, const Pps& pps) {
  if (sps.pcm_enabled_flag) return std::unexpected(HevcError::unsupported("IPCM (pcm_enabled_flag)"));
  // The picture carries a single bit depth, taken from luma. A monochrome stream has no chroma
  // samples, so its chroma depth is ignored.
  if (sps.chroma_format_idc != 0 && sps.bit_depth_chroma_minus8 != sps.bit_depth_luma_minus8)
    return std::unexpected(HevcError::unsupported("different luma and chroma bit depths"));
  if (sps.unsupported_range_extension != nullptr)
    return std::unexpected(HevcError::unsupported(sps.unsupported_range_extension));
  const std::uint32_t w = sps.pic_width_in_luma_samples, h = sps.pic_height_in_luma_samples;
  // This bound is what limits the size of the later allocation.
  if (w == 0 || h == 0 || w > 16384 || h > 16384)
    return std::unexpected(
        HevcError::invalid_value("SPS", "invalid dimensions " + std::to_string(w) + "x" + std::to_string(h)));
  // Block sizes the decoding stages are built for; the parameter-set parser takes any value.
  const int ctb = ctb_log2_size(sps), min_cb = min_cb_log2_size(sps);
  const int min_tb = min_tb_log2_size(sps), max_tb = max_tb_log2_size(sps);
  // Coding tree blocks of 16, 32 and 64 samples pass.
  if (ctb < 4 || ctb > 6)
    return std::unexpected(HevcError::invalid_value("SPS", "CTB size 2^" + std::to_string(ctb) + " out of range"));
  // A transform block may be no larger than 32 samples or the coding tree block, and the smallest
  // must be smaller than the smallest coding block.
  if (min_tb >= min_cb || max_tb > std::min(ctb, 5))
    return std::unexpected(HevcError::invalid_value("SPS", "transform block sizes out of range"));
  if (w % (1u << min_cb) != 0 || h % (1u << min_cb) != 0)
    return std::unexpected(HevcError::invalid_value("SPS", "dimensions not a multiple of the minimum coding block"));
  if (sps.chroma_format_idc > 3)
    return std::unexpected(HevcError::invalid_value("SPS", "chroma_format_idc out of range"));
  if (sps.separate_colour_plane_flag) return std::unexpected(HevcError::unsupported("separate colour planes"));
  if (sps.sps_scc_extension_flag || pps.pps_scc_extension_flag)
    return std::unexpected(HevcError::unsupported("screen content coding extensions"));
  return {};
}

// Turns entry points that count emulation prevention bytes into offsets within the payload, where
// those bytes are gone. Each offset is taken from the start of the slice data, not from the
// previous entry. With slice data at 10, removed positions 4, 12 and 30, and entries 15 and 25, h
// becomes 11 and the entries become 14 and 23.
HevcResult<void> correct_entry_points(std::vector<std::uint32_t>& entry_points, std::span<const std::uint32_t> removed,
                                      std::uint64_t slice_data_offset) {
  if (entry_points.empty() || removed.empty()) return {};
  std::uint64_t h = slice_data_offset;
  // Moves h from its payload position to the matching position with the removed bytes still
  // counted. The early break relies on ascending positions.
  for (const std::uint32_t p : removed) {
    if (p >= h) break;
    ++h;
  }
  for (std::uint32_t& t : entry_points) {
    const std::uint64_t end = h + t;
    const auto u = static_cast<std::uint64_t>(std::count_if(
        removed.begin(), removed.end(), [&](std::uint32_t p) { return p >= h && p < end; }));
    // Without this test the unsigned subtraction could wrap to a huge offset.
    if (t < u)
      return std::unexpected(
          HevcError::invalid_bitstream("entry point offset smaller than removed emulation prevention bytes"));
    t -= static_cast<std::uint32_t>(u);
  }
  return {};
}

HevcResult<void> decode_slice(const NalUnit& unit, const Sps& sps, const Pps& pps, DecodedPicture& picture,
                              const ParallelFor& run) {
  auto header = parse_slice_segment_header(unit, sps, pps);
  if (!header) return std::unexpected(header.error());
  if (auto r = correct_entry_points(header->entry_point_offsets, unit.removed, header->slice_data_offset); !r) return r;
  const std::span<const std::uint8_t> payload(unit.payload);
  // The header may claim an offset past the end; clamping keeps subspan valid and yields empty
  // slice data instead.
  const std::uint64_t offset = std::min<std::uint64_t>(header->slice_data_offset, payload.size());
  auto state = create_slice_decoding_state(sps, pps, *header, picture.width, picture.height, payload.subspan(offset));
  if (!state) return std::unexpected(state.error());
  bool decoded = false;
  // Wavefront decoding is tried only when the caller supplied a runner and the slice qualifies;
  // otherwise the serial path below does the work.
  if (run && wavefront_rows_apply(**state)) {
    decoded = decode_slice_data_wavefront(**state, picture, run);
    if (!decoded) {
      // Anything but a clean decode is decoded again on one thread, which reports it exactly.
      reset_picture(picture);
      // The failed attempt has already worked on the old state, so the serial run gets a new one
      // built from the same header and bytes.
      state = create_slice_decoding_state(sps, pps, *header, picture.width, picture.height, payload.subspan(offset));
      if (!state) return std::unexpected(state.error());
    }
  }
  if (!decoded)
    if (auto r = decode_slice_data(**state, picture); !r) return r;
  // Deblocking waits until the whole slice is reconstructed, because intra prediction uses
  // unfiltered neighbours. The header stores the beta and tc offsets halved, so -3 means -6.
  if (!header->slice_deblocking_filter_disabled_flag)
    deblock_picture(picture, header->slice_beta_offset_div2 * 2, header->slice_tc_offset_div2 * 2, pps.pps_cb_qp_offset,
                    pps.pps_cr_qp_offset);
  // Sample adaptive offset has to follow deblocking, as it works on deblocked samples. Its
  // parameters live in the decoding state, which must still exist here.
  if (header->slice_sao_luma_flag || header->slice_sao_chroma_flag)
    return apply_sao(picture, (*state)->maps->sao, (*state)->maps->sao_width, (*state)->maps->sao_height, 1 << ctb_log2_size(sps));
  return {};
}

HevcResult<DecodedPicture> decode_hevc_picture(std::span<const std::uint8_t> stream, const ParallelFor& run) {
  auto units = split_nal_units(stream);
  if (!units) return std::unexpected(units.error());
  std::optional<Sps> sps;
  std::optional<Pps> pps;
  // A later SPS or PPS replaces an earlier one, and the last of each serves all slices, wherever
  // it stands in the stream. A VPS is parsed only so that a malformed one is reported.
  for (const NalUnit& u : *units) {
    if (u.nal_unit_type == kNalVps) {
      if (auto v = parse_vps(u.payload); !v) return std::unexpected(v.error());
    } else if (u.nal_unit_type == kNalSps) {
      auto s = parse_sps(u.payload);
      if (!s) return std::unexpected(s.error());
      sps = std::move(*s);
    } else if (u.nal_unit_type == kNalPps) {
      auto p = parse_pps(u.payload);
      if (!p) return std::unexpected(p.error());
      pps = std::move(*p);
    }
  }
  if (!sps) return std::unexpected(HevcError::missing("SPS"));
  if (!pps) return std::unexpected(HevcError::missing("PPS"));
  // Must precede allocation and slice parsing, which rely on the dimensions and block sizes
  // accepted here.
  if (auto r = check_activation(*sps, *pps); !r) return std::unexpected(r.error());
  if (std::none_of(units->begin(), units->end(), is_base_layer_slice))
    return std::unexpected(HevcError::invalid_bitstream("no base layer slice"));

  auto picture = allocate_picture(sps->pic_width_in_luma_samples, sps->pic_height_in_luma_samples,
                                  static_cast<std::uint8_t>(bit_depth_luma(*sps)), sps->chroma_format_idc);
  if (!picture) return std::unexpected(picture.error());
  picture->video_full_range_flag = sps->video_full_range_flag ? 1 : 0;
  picture->matrix_coeffs = sps->matrix_coeffs;
  picture->colour_primaries = sps->colour_primaries;
  if (auto r = apply_conformance_window(*sps, *picture); !r) return std::unexpected(r.error());
  // Every slice header is read before any slice is decoded, so that a picture of several slices
  // is refused for what it is rather than for its first slice ending early.
  for (const NalUnit& u : *units)
    if (is_base_layer_slice(u))
      if (auto h = parse_slice_segment_header(u, *sps, *pps); !h) return std::unexpected(h.error());
  bool first = true;
  for (const NalUnit& u : *units) {
    if (!is_base_layer_slice(u)) continue;
    // Each slice starts a picture of its own (others are refused): decode it on fresh planes.
    if (!first) reset_picture(*picture);
    first = false;
    if (auto r = decode_slice(u, *sps, *pps, *picture, run); !r) return std::unexpected(r.error());
  }
  // After several slices the planes hold the last one decoded, since each reset wipes the one
  // before.
  return picture;
}

}  // namespace avno::hevc
