/*
 * Builds the scan orders once, on the first call of scan_orders, and hands out the same constant
 * tables afterwards. make_scan fills both directions together, so order and index stay inverse to
 * each other over the n x n entries.
 */
#include "heic-decoder/hevc/residual_tables.h"

namespace avno::hevc {
namespace {

ScanOrder make_scan(int log2, int scan_idx) {
  ScanOrder s;
  const int n = 1 << log2;
  int i = 0;
  auto put = [&](int x, int y) {
    s.order[i] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
    // The row pitch is 8 for each size, so lookups need no side length.
    s.index[y * 8 + x] = static_cast<std::uint8_t>(i);
    ++i;
  };
  if (scan_idx == 1) {
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) put(x, y);
  } else if (scan_idx == 2) {
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) put(x, y);
  } else {
    // Up-right diagonals from the top-left corner, each walked from bottom-left to top-right.
    for (int d = 0; d < 2 * n - 1; ++d)
      for (int y = d; y >= 0; --y) {
        // For n = 2 the order is (0, 0), (0, 1), (1, 0), (1, 1).
        const int x = d - y;
        if (x < n && y < n) put(x, y);
      }
  }
  return s;
}

}  // namespace

const std::array<std::array<ScanOrder, 3>, 4>& scan_orders() {
  static const auto tables = [] {
    std::array<std::array<ScanOrder, 3>, 4> t{};
    for (int log2 = 0; log2 < 4; ++log2)
      for (int s = 0; s < 3; ++s) t[log2][s] = make_scan(log2, s);
    return t;
  }();
  return tables;
}

}  // namespace avno::hevc
