#pragma once
// Decoded YCbCr frames to interleaved RGBA: 8-bit or 16-bit output (written little-endian into
// bytes) of a region or the whole frame. Chroma is taken from the nearest sample at or
// above-left of each pixel; alpha is opaque. Every check runs before the first write.

#include <cstdint>
#include <expected>
#include <span>

#include "heic-decoder/yuv_transforms/decoded_frame.h"
#include "heic-decoder/yuv_transforms/sample_converter.h"

namespace avno::heic {

// The chroma planes of a frame checked against its layout; none for Yuv400.
struct ChromaView {
  bool has_chroma = false;
  std::uint32_t width = 0;  // row stride of U and V
  const std::uint16_t* u = nullptr;
  const std::uint16_t* v = nullptr;
};
std::expected<ChromaView, HeicDecodeError> chroma_sample_views(const DecodedYuvFrame& frame);

// "HEIC luma/chroma bit-depth mismatch ..." or "HEIC bit depth {} is outside ..." when unusable.
std::expected<std::uint8_t, HeicDecodeError> check_bit_depth_pair(std::uint8_t luma, std::uint8_t chroma);

// The region (x0, y0, width, height) into `out` of exactly width * height * 4 bytes.
std::expected<void, HeicDecodeError> hevc_frame_to_rgba8(const DecodedYuvFrame& frame, std::uint32_t x0,
                                                         std::uint32_t y0, std::uint32_t width, std::uint32_t height,
                                                         std::span<std::uint8_t> out);
// The whole frame into `out` of exactly width * height * 8 bytes (16-bit samples, little-endian).
std::expected<void, HeicDecodeError> hevc_frame_to_rgba16(const DecodedYuvFrame& frame, std::span<std::uint8_t> out);
// The region (x0, y0, width, height) into `out` of exactly width * height * 8 bytes.
std::expected<void, HeicDecodeError> hevc_frame_region_to_rgba16(const DecodedYuvFrame& frame, std::uint32_t x0,
                                                                 std::uint32_t y0, std::uint32_t width,
                                                                 std::uint32_t height, std::span<std::uint8_t> out);

}  // namespace avno::heic
