#pragma once
// The one picture record of the decoder: three 16-bit sample planes (row stride = plane width),
// the two 4x4-block side maps of the loop filters, geometry and colour description. Allocated
// once at its final size; every stage writes into it in place; the decoder's caller owns it.

#include <cstdint>
#include <vector>

#include "heic-decoder/hevc/hevc_error.h"

namespace avno::hevc {

// chroma_format_idc; printed as its variant name.
enum class ChromaLayout : std::uint8_t { Yuv400 = 0, Yuv420 = 1, Yuv422 = 2, Yuv444 = 3 };
const char* chroma_layout_name(ChromaLayout layout);

// Every sample starts as this value. Whether a sample is reconstructed is kept apart, in the
// per-component maps below, because at 16 bits 65535 is also a sample value.
inline constexpr std::uint16_t kNotReconstructed = 65535;

// Edge-map bits per 4x4 luma block.
inline constexpr std::uint8_t kEdgeLeft = 1;
inline constexpr std::uint8_t kEdgeTop = 2;
inline constexpr std::uint8_t kEdgeBypass = 4;

struct DecodedPicture {
  std::vector<std::uint16_t> luma;
  std::vector<std::uint16_t> cb;  // empty for Yuv400
  std::vector<std::uint16_t> cr;
  std::vector<std::uint8_t> edge_flags;
  std::vector<std::int8_t> qp_map;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t conf_win_left = 0;
  std::uint32_t conf_win_right = 0;
  std::uint32_t conf_win_top = 0;
  std::uint32_t conf_win_bottom = 0;
  std::uint32_t map_stride = 0;
  std::uint8_t video_full_range_flag = 0;
  std::uint8_t bit_depth = 8;
  ChromaLayout chroma_layout = ChromaLayout::Yuv420;
  std::uint8_t matrix_coeffs = 2;
  std::uint8_t colour_primaries = 2;
  // Per component, one byte per 4x4 block of its plane: 1 once the block has been predicted
  // (and so reconstructed before the next block is predicted). Row stride: ceil(plane width / 4).
  std::vector<std::uint8_t> reconstructed[3];

  // Marks the w x h samples at (x, y) of plane c_idx as reconstructed (clipped to the plane).
  void mark_reconstructed(int c_idx, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  bool is_reconstructed(int c_idx, std::uint32_t x, std::uint32_t y) const;

  // Width and height of plane c_idx (0 Y, 1 Cb, 2 Cr) in samples; 0 x 0 for chroma of Yuv400.
  std::uint32_t plane_width(int c_idx) const;
  std::uint32_t plane_height(int c_idx) const;
  std::vector<std::uint16_t>& plane(int c_idx) { return c_idx == 0 ? luma : c_idx == 1 ? cb : cr; }
  const std::vector<std::uint16_t>& plane(int c_idx) const { return c_idx == 0 ? luma : c_idx == 1 ? cb : cr; }
};

// SubWidthC and SubHeightC; a chroma_format_idc above 3 counts like Yuv420.
int sub_width_c(std::uint8_t chroma_format_idc);
int sub_height_c(std::uint8_t chroma_format_idc);

// Planes filled with 65535, maps with 0. Fails with Decoding "frame dimensions overflow",
// "chroma dimensions overflow" or "deblock dimensions overflow" when a count overflows 32 bits,
// and with AllocationFailed when memory cannot be obtained.
HevcResult<DecodedPicture> allocate_picture(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                            std::uint8_t chroma_format_idc);

}  // namespace avno::hevc
