#pragma once
// Constant scan orders of residual coding: the up-right diagonal, horizontal and vertical scans of
// square arrays of 1, 2, 4 and 8 entries a side, used for sub-blocks and for positions inside a
// 4x4 sub-block, with their inverses; and the significance context map of 4x4 blocks.

#include <array>
#include <cstdint>

namespace avno::hevc {

struct ScanPosition {
  std::uint8_t x, y;
};

struct ScanOrder {
  std::array<ScanPosition, 64> order{};  // scan position -> (x, y)
  std::array<std::uint8_t, 64> index{};  // y * 8 + x -> scan position
};

// [log2 side 0..3][scanIdx 0 diagonal, 1 horizontal, 2 vertical]
const std::array<std::array<ScanOrder, 3>, 4>& scan_orders();

// ctxIdxMap of 4x4 blocks by (yC << 2) + xC.
inline constexpr std::uint8_t kSigCtxIdxMap4x4[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};

}  // namespace avno::hevc
