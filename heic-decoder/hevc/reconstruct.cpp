/*
 * Adds a residual block to the samples already in the plane and stores the clipped sums there. A
 * block wholly inside the plane goes to the active kernel; one that crosses an edge takes the
 * sample loop, which skips what falls outside.
 */
#include "heic-decoder/hevc/reconstruct.h"

#include <algorithm>

#include "heic-decoder/hevc/transform_kernels.h"

namespace avno::hevc {

void reconstruct_residual(const std::int16_t* residual, std::uint32_t x, std::uint32_t y, int log2_size, int c_idx,
                          std::uint8_t bit_depth, DecodedPicture& picture) {
  const unsigned n = 1u << log2_size;
  const std::uint32_t max_value = (std::uint32_t{1} << bit_depth) - 1;
  auto& plane = picture.plane(c_idx);
  const std::uint32_t stride = picture.plane_width(c_idx);
  // One past the block's last sample index. It misses a block crossing the right edge in upper
  // rows, hence the separate width test.
  const std::uint64_t end = (std::uint64_t{y} + n - 1) * stride + x + n;
  if (end <= plane.size() && std::uint64_t{x} + n <= stride) {
    active_kernels().add_residual(plane.data(), plane.size(), stride, x, y, residual, n, max_value);
    return;
  }
  // Past the right edge the samples would wrap into the next row, so they are left out too.
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      const std::uint64_t index = (std::uint64_t{y} + i) * stride + x + j;
      if (std::uint64_t{x} + j >= stride || index >= plane.size()) continue;
      const std::int32_t s = plane[index] + residual[i * n + j];
      plane[index] = static_cast<std::uint16_t>(std::clamp<std::int32_t>(s, 0, static_cast<std::int32_t>(max_value)));
    }
}

}  // namespace avno::hevc
