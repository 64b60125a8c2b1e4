#pragma once
// The HEVC still-picture decoder: one call takes the coded data of one image item (NAL units,
// each behind a 4-byte big-endian length) and returns its decoded picture. Start reading here;
// the stages are, bottom up, bitstream.h, parameter_sets.h, slice_header.h, cabac.h,
// slice_state.h, slice_data.h, coding_tree.h, residual.h, intra_prediction.h, dequant.h,
// transform.h, reconstruct.h, deblock.h and sao.h.
//
// Decodes intra-only pictures of one slice segment and one tile; everything else is refused with
// an "unsupported: " error. Keeps no state between calls; calls may run on several threads at once.
// Given threads (`run`), a wavefront picture is decoded by CTU rows side by side and filtered by
// bands of rows; the result, and any error, are those of the decode on one thread.

#include <cstdint>
#include <span>

#include "heic-decoder/hevc/bitstream.h"
#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/parallel_rows.h"
#include "heic-decoder/hevc/parameter_sets.h"
#include "heic-decoder/hevc/picture.h"

namespace avno::hevc {

// The picture of the last base-layer slice, filtered, or the first error. The caller owns it.
HevcResult<DecodedPicture> decode_hevc_picture(std::span<const std::uint8_t> stream, const ParallelFor& run = {});

// Decodes one slice unit into `picture` and runs both in-loop filters over the whole picture.
HevcResult<void> decode_slice(const NalUnit& unit, const Sps& sps, const Pps& pps, DecodedPicture& picture,
                              const ParallelFor& run = {});

// The SPS and PPS checks made before any sample is decoded (after both were found).
HevcResult<void> check_activation(const Sps& sps, const Pps& pps);

// Entry points counted in coded bytes from the start of the slice data, turned into offsets in
// the payload without emulation-prevention bytes.
HevcResult<void> correct_entry_points(std::vector<std::uint32_t>& entry_points, std::span<const std::uint32_t> removed,
                                      std::uint64_t slice_data_offset);

}  // namespace avno::hevc
