#pragma once
// Tables of the residual path, equal to those of the standard: the 32x32 inverse DCT matrix
// (the smaller DCTs use every (32/n)-th row), the 4x4 DST matrix, levelScale and the up-right
// diagonal scan positions used to lay scaling lists out.

#include <array>
#include <cstdint>

namespace avno::hevc {

// kDctMatrix[frequency][sample]; entries of an n-point DCT: kDctMatrix[j * (32 / n)][i].
extern const std::array<std::array<std::int8_t, 32>, 32> kDctMatrix;
// kDstMatrix[frequency][sample].
extern const std::array<std::array<std::int8_t, 4>, 4> kDstMatrix;
extern const std::array<std::int32_t, 6> kLevelScale;
// Index in the up-right diagonal scan of position (x, y): kDiagScan4[y][x], kDiagScan8[y][x].
extern const std::array<std::array<std::uint8_t, 4>, 4> kDiagScan4;
extern const std::array<std::array<std::uint8_t, 8>, 8> kDiagScan8;

}  // namespace avno::hevc
