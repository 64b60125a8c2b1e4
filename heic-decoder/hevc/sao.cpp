#include "heic-decoder/hevc/sao.h"

#include <algorithm>
#include <new>
#include <vector>

namespace avno::hevc {
namespace {

constexpr int kEoPos[4][4] = {{-1, 0, 1, 0}, {0, -1, 0, 1}, {-1, -1, 1, 1}, {1, -1, -1, 1}};

template <typename T>
bool copy_of(const std::vector<T>& from, std::vector<T>& to) {
  try {
    to = from;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

inline int sign3(int v) { return (v > 0) - (v < 0); }

}  // namespace

void sao_band_offset_rect(std::uint16_t* plane, std::uint32_t width, const SaoRect& r, int band_position,
                          const std::int8_t offsets[4], int bit_depth, const SaoBypassView* bypass) {
  int table[32] = {};
  for (int k = 0; k < 4; ++k) table[(band_position + k) & 31] = offsets[k];
  const int shift = bit_depth - 5, max = (1 << bit_depth) - 1;
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    std::uint16_t* row = plane + std::size_t{y} * width;
    for (std::uint32_t x = r.x0; x < r.x1; ++x) {
      const int off = table[row[x] >> shift];
      if (off == 0 || (bypass && bypass->protects(x, y))) continue;
      row[x] = static_cast<std::uint16_t>(std::clamp(row[x] + off, 0, max));
    }
  }
}

void sao_edge_offset_rect(const std::uint16_t* source, std::uint16_t* target, std::uint32_t width,
                          std::uint32_t height, const SaoRect& r, int eo_class, const std::int8_t offsets[4],
                          int bit_depth, const SaoBypassView* bypass) {
  const int* pos = kEoPos[eo_class & 3];
  // Category 0..4 by 2 + sign(a - b) + sign(a - c); 2 adds nothing.
  const int table[5] = {offsets[0], offsets[1], 0, -offsets[2], -offsets[3]};
  const int max = (1 << bit_depth) - 1;
  const std::ptrdiff_t off_b = std::ptrdiff_t{pos[1]} * width + pos[0];
  const std::ptrdiff_t off_c = std::ptrdiff_t{pos[3]} * width + pos[2];
  // Samples whose neighbours both lie inside the plane; outside it the sample is left alone.
  const std::uint32_t need_x = (pos[0] != 0 || pos[2] != 0) ? 1 : 0, need_y = (pos[1] != 0 || pos[3] != 0) ? 1 : 0;
  const std::uint32_t x0 = std::max(r.x0, need_x), y0 = std::max(r.y0, need_y);
  const std::uint32_t x1 = std::min(r.x1, width - need_x), y1 = std::min(r.y1, height - need_y);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint16_t* src = source + std::size_t{y} * width;
    std::uint16_t* dst = target + std::size_t{y} * width;
    for (std::uint32_t x = x0; x < x1; ++x) {
      const int a = src[x];
      const int off = table[2 + sign3(a - src[x + off_b]) + sign3(a - src[x + off_c])];
      if (off == 0 || (bypass && bypass->protects(x, y))) continue;
      dst[x] = static_cast<std::uint16_t>(std::clamp(a + off, 0, max));
    }
  }
}

HevcResult<void> apply_sao(DecodedPicture& pic, std::span<const SaoParams> grid, std::uint32_t grid_width,
                           std::uint32_t grid_height, int ctb_size_y) {
  const int components = pic.chroma_layout == ChromaLayout::Yuv400 ? 1 : 3;
  bool edge[3] = {};
  for (const SaoParams& p : grid)
    for (int c = 0; c < components; ++c) edge[c] = edge[c] || p.type[c] == 2;
  std::vector<std::uint16_t> copies[3];
  for (int c = 0; c < components; ++c)
    if (edge[c] && !copy_of(pic.plane(c), copies[c])) return std::unexpected(HevcError::allocation_failed());
  std::vector<std::uint8_t> flags;
  const bool any_bypass =
      std::any_of(pic.edge_flags.begin(), pic.edge_flags.end(), [](std::uint8_t f) { return (f & kEdgeBypass) != 0; });
  if (any_bypass && !copy_of(pic.edge_flags, flags)) return std::unexpected(HevcError::allocation_failed());

  const auto layout = static_cast<std::uint8_t>(pic.chroma_layout);
  for (int c = 0; c < components; ++c) {
    const int sw = c == 0 ? 1 : sub_width_c(layout), sh = c == 0 ? 1 : sub_height_c(layout);
    const int shift_x = sw == 2 ? 1 : 0, shift_y = sh == 2 ? 1 : 0;
    const SaoBypassView view{flags.data(), flags.size(), pic.map_stride, sw, sh};
    const SaoBypassView* bypass = any_bypass ? &view : nullptr;
    const std::uint32_t pw = pic.plane_width(c), ph = pic.plane_height(c);
    const std::uint32_t lim_x = c == 0 ? pic.width : pic.width >> shift_x;
    const std::uint32_t lim_y = c == 0 ? pic.height : pic.height >> shift_y;
    auto& plane = pic.plane(c);
    for (std::uint32_t ry = 0; ry < grid_height; ++ry)
      for (std::uint32_t rx = 0; rx < grid_width; ++rx) {
        const SaoParams& p = grid[std::size_t{ry} * grid_width + rx];
        if (p.type[c] == 0) continue;
        const std::uint64_t size = static_cast<std::uint64_t>(ctb_size_y);
        SaoRect r{static_cast<std::uint32_t>((rx * size) >> shift_x), static_cast<std::uint32_t>((ry * size) >> shift_y),
                  static_cast<std::uint32_t>(std::min<std::uint64_t>((rx + 1) * size, pic.width) >> shift_x),
                  static_cast<std::uint32_t>(std::min<std::uint64_t>((ry + 1) * size, pic.height) >> shift_y)};
        r.x1 = std::min({r.x1, lim_x, pw});
        r.y1 = std::min({r.y1, lim_y, ph});
        if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
        if (p.type[c] == 1)
          sao_band_offset_rect(plane.data(), pw, r, p.band_position[c], p.offsets[c].data(), pic.bit_depth, bypass);
        else
          sao_edge_offset_rect(copies[c].data(), plane.data(), pw, ph, r, p.eo_class[c], p.offsets[c].data(),
                               pic.bit_depth, bypass);
      }
  }
  return {};
}

}  // namespace avno::hevc
