#pragma once
// The alpha channel of an RGBA8 or RGBA16 output written from a decoded auxiliary alpha plane.
// Colour samples are never touched, and every check runs before the first write. Pure functions.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "heic-decoder/yuv_transforms/decoded_frame.h"

namespace avno::heic {

struct AlphaPlane {
  std::vector<std::uint16_t> samples;  // row after row, `width` a row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;  // 1 to 16
};

// The pixel count width x height once the plane is of that size, depth and sample count.
std::expected<std::uint64_t, HeicDecodeError> check_alpha_plane(const AlphaPlane& alpha, std::uint32_t width,
                                                                std::uint32_t height);
// Byte 4i+3 of `rgba` from alpha sample i, rescaled to 8 bits.
std::expected<void, HeicDecodeError> compose_alpha_rgba8(std::span<std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height, const AlphaPlane& alpha);
// Sample 4i+3 of `rgba` (16-bit samples stored little-endian) from alpha sample i, widened to 16 bits.
std::expected<void, HeicDecodeError> compose_alpha_rgba16(std::span<std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height, const AlphaPlane& alpha);

}  // namespace avno::heic
