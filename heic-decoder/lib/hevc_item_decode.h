#pragma once
// One HEVC item decoded to cropped 16-bit planes with the bitstream's colour description, and
// checked against what its SPS declared. Safe on any thread; nothing is kept between calls.

#include <cstdint>
#include <expected>
#include <span>

#include "heic-decoder/isobmff/item_transforms.h"
#include "heic-decoder/isobmff/property_boxes.h"
#include "heic-decoder/lib/hevc_preflight.h"

namespace avno::heic {

// A stream of 4-byte length-prefixed units to the frame after the conformance window.
std::expected<DecodedYuvFrame, HeicDecodeError> decode_hevc_item(std::span<const std::uint8_t> stream);

// A rectangle of a plane of `stride` samples a row; the plane itself is moved when the rectangle is all of it.
std::expected<SamplePlane, HeicDecodeError> crop_plane(std::vector<std::uint16_t>&& samples, std::uint32_t stride,
                                                       std::uint32_t plane_height, const PlaneRegion& r,
                                                       const char* name);

// The frame cut to a clean aperture; chroma is cut at the rounded-down subsampled offsets, so
// callers with an odd edge make the frame 4:4:4 first. A whole-frame aperture keeps the frame;
// an aperture outside the frame, or planes not of the size the frame's size and layout give
// them, are refused with texts that name the grid tile and its plane.
std::expected<DecodedYuvFrame, HeicDecodeError> crop_frame_clean_aperture(DecodedYuvFrame frame,
                                                                          const isobmff::CleanAperture& clap);

// The item's stream built, decoded and compared with its SPS (size, layout, depths).
std::expected<DecodedYuvFrame, HeicDecodeError> decode_heic_primary_frame(const isobmff::HevcDecoderConfiguration& hvcc,
                                                                          std::span<const std::uint8_t> payload);

}  // namespace avno::heic
