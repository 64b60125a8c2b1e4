#pragma once
// A band of a 4:2:0 or 4:2:2 HEVC picture turned into 4:4:4: luma copied, chroma interpolated
// with a fixed bilinear filter (each chroma sample sits midway between its luma samples), the
// unspecified colour description settled as BT.601/BT.709, and limited-range samples
// requantized to full range. Pure functions; no state between calls.

#include <cstdint>
#include <expected>

#include "heic-decoder/yuv_transforms/decoded_frame.h"

namespace avno::heic {

// A new Yuv444 frame of `region`'s size, or the first failure; the input is never changed.
std::expected<DecodedYuvFrame, HeicDecodeError> upsample_chroma_bilinear(const DecodedYuvFrame& frame,
                                                                         const PlaneRegion& region);

// The same interpolation alone: the new Yuv444 frame keeps the input's colour description and
// range, for a caller whose converter applies the colour later (once).
std::expected<DecodedYuvFrame, HeicDecodeError> interpolate_chroma_bilinear(const DecodedYuvFrame& frame,
                                                                            const PlaneRegion& region);

// One chroma plane (`name` "U" or "V") interpolated over `region` of the picture;
// `vertical_factor` is 2 for 4:2:0 and 1 for 4:2:2.
std::expected<SamplePlane, HeicDecodeError> upsample_plane_bilinear(const SamplePlane& plane,
                                                                    const PlaneRegion& region,
                                                                    std::uint32_t vertical_factor, const char* name);

// Rewrites the three planes of a 4:4:4 limited-range frame to full range and clears the flag.
std::expected<void, HeicDecodeError> requantize_to_full_range(DecodedYuvFrame& frame);

}  // namespace avno::heic
