#pragma once
// Sample adaptive offset over the whole deblocked picture, CTB by CTB with each CTB's
// parameters: band offset in place, edge offset classified on a deblocked copy of the plane.
// Samples of bypass coding units keep their values.

#include <cstdint>
#include <span>

#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/picture.h"
#include "heic-decoder/hevc/slice_state.h"

namespace avno::hevc {

// The picture's edge map seen from one plane: a sample (x, y) is protected when the luma block at
// (x * sub_width, y * sub_height) has the bypass bit.
struct SaoBypassView {
  const std::uint8_t* flags = nullptr;
  std::size_t length = 0;
  std::uint32_t map_stride = 0;
  int sub_width = 1, sub_height = 1;
  bool protects(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = std::size_t{(y * static_cast<std::uint32_t>(sub_height)) >> 2} * map_stride +
                          ((x * static_cast<std::uint32_t>(sub_width)) >> 2);
    return i < length && (flags[i] & kEdgeBypass) != 0;
  }
};

struct SaoRect {
  std::uint32_t x0, y0, x1, y1;  // half-open
};

// Fails only with AllocationFailed (the plane copies), before any sample has changed.
HevcResult<void> apply_sao(DecodedPicture& picture, std::span<const SaoParams> grid, std::uint32_t grid_width,
                           std::uint32_t grid_height, int ctb_size_y);

void sao_edge_offset_rect(const std::uint16_t* source, std::uint16_t* target, std::uint32_t width,
                          std::uint32_t height, const SaoRect& r, int eo_class, const std::int8_t offsets[4],
                          int bit_depth, const SaoBypassView* bypass);
void sao_band_offset_rect(std::uint16_t* plane, std::uint32_t width, const SaoRect& r, int band_position,
                          const std::int8_t offsets[4], int bit_depth, const SaoBypassView* bypass);

}  // namespace avno::hevc
