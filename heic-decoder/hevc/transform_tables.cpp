#include "heic-decoder/hevc/transform_tables.h"

namespace avno::hevc {
namespace {

// The integer cosines of the standard's matrix, indexed by angle in units of pi/64; the row of
// frequency 0 uses 64. Every entry of the 32x32 matrix is one of these, with its sign.
constexpr std::int8_t kCos[33] = {64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                                  61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0};

constexpr std::array<std::array<std::int8_t, 32>, 32> make_dct_matrix() {
  std::array<std::array<std::int8_t, 32>, 32> m{};
  for (int k = 0; k < 32; ++k)
    for (int n = 0; n < 32; ++n) {
      int angle = ((2 * n + 1) * k) % 128;  // cos((2n + 1) k pi / 64)
      if (angle > 64) angle = 128 - angle;
      m[k][n] = static_cast<std::int8_t>(angle > 32 ? -kCos[64 - angle] : kCos[angle]);
    }
  return m;
}

template <int N>
constexpr std::array<std::array<std::uint8_t, N>, N> make_diag_scan() {
  std::array<std::array<std::uint8_t, N>, N> scan{};
  int i = 0, x = 0, y = 0;
  while (i < N * N) {
    while (y >= 0) {
      if (x < N && y < N) scan[y][x] = static_cast<std::uint8_t>(i++);
      --y;
      ++x;
    }
    y = x;
    x = 0;
  }
  return scan;
}

}  // namespace

const std::array<std::array<std::int8_t, 32>, 32> kDctMatrix = make_dct_matrix();
const std::array<std::array<std::int8_t, 4>, 4> kDstMatrix = {{
    {29, 55, 74, 84},
    {74, 74, 0, -74},
    {84, -29, -74, 55},
    {55, -84, 74, -29},
}};
const std::array<std::int32_t, 6> kLevelScale = {40, 45, 51, 57, 64, 72};
const std::array<std::array<std::uint8_t, 4>, 4> kDiagScan4 = make_diag_scan<4>();
const std::array<std::array<std::uint8_t, 8>, 8> kDiagScan8 = make_diag_scan<8>();

}  // namespace avno::hevc
