/*
 * Predicts one square block from its already reconstructed neighbours. predict_intra runs the
 * stages in a fixed order on one References array: gather copies samples and their availability
 * from the plane, substitute fills the gaps, filter smooths the result, and predict_block writes a
 * local n x n block. That block is then clamped into the plane and marked, so that later blocks
 * can use it. Substitution must come before the other stages, which read entries without looking
 * at the flags.
 */
#include "heic-decoder/hevc/intra_prediction.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "heic-decoder/hevc/intra_prediction_tables.h"

namespace avno::hevc {
namespace {

// Reference samples in substitution order: entry 63 - y is p[-1][y] (y = -1 is entry 64, the
// corner), entry 65 + x is p[x][-1]. A block of size N uses entries 64 - 2N .. 64 + 2N.
struct References {
  std::int32_t v[129];
  bool available[129];
  std::int32_t left(int y) const { return v[63 - y]; }
  std::int32_t top(int x) const { return v[65 + x]; }
};

void gather(const DecodedPicture& pic, std::uint32_t x0, std::uint32_t y0, int n, int c_idx, References& r) {
  const auto& plane = pic.plane(c_idx);
  const std::uint32_t w = pic.plane_width(c_idx), h = pic.plane_height(c_idx);
  const std::uint8_t* done = pic.reconstructed[c_idx].data();
  const std::uint32_t map_stride = (w + 3) / 4;
  // Only the flags are reset. v stays uninitialised wherever nothing is gathered, until substitute
  // gives it a value.
  std::fill(r.available + 64 - 2 * n, r.available + 65 + 2 * n, false);
  // Availability is kept per 4x4 block, so it is looked up once per four samples.
  if (y0 > 0 && x0 < w) {
    // Neighbours past the right edge stay unavailable: with w = 8, x0 = 4 and n = 4, count is
    // min(8, 4) = 4 and only entries 65..68 are filled.
    const std::uint32_t count = std::min<std::uint32_t>(2 * n, w - x0);
    const std::uint16_t* row = &plane[std::size_t{y0 - 1} * w + x0];
    const std::uint8_t* blocks = done + std::size_t{(y0 - 1) / 4} * map_stride;
    for (std::uint32_t x = 0; x < count; ++x) {
      r.v[65 + x] = row[x];
      r.available[65 + x] = blocks[(x0 + x) / 4] != 0;
    }
  }
  if (x0 > 0 && y0 > 0) {
    r.v[64] = plane[std::size_t{y0 - 1} * w + x0 - 1];
    r.available[64] = done[std::size_t{(y0 - 1) / 4} * map_stride + (x0 - 1) / 4] != 0;
  }
  if (x0 > 0 && y0 < h) {
    const std::uint32_t count = std::min<std::uint32_t>(2 * n, h - y0);
    for (std::uint32_t y = 0; y < count; ++y) {
      r.v[63 - y] = plane[std::size_t{y0 + y} * w + x0 - 1];
      r.available[63 - y] = done[std::size_t{(y0 + y) / 4} * map_stride + (x0 - 1) / 4] != 0;
    }
  }
}

void substitute(References& r, int n, int bit_depth) {
  const int first = 64 - 2 * n, last = 64 + 2 * n;
  int found = -1, count = 0;
  for (int i = first; i <= last; ++i)
    if (r.available[i]) {
      if (found < 0) found = i;
      ++count;
    }
  if (count == last - first + 1) return;
  if (found < 0) {
    std::fill(r.v + first, r.v + last + 1, 1 << (bit_depth - 1));
    return;
  }
  // Giving the bottom-left end a value first means v[i - 1] is valid at every later gap, so one
  // forward pass is enough.
  r.v[first] = r.v[found];
  for (int i = first + 1; i <= last; ++i)
    if (!r.available[i]) r.v[i] = r.v[i - 1];
}

void filter(References& r, int n, int log2, int mode, int c_idx, int bit_depth, bool strong_flag) {
  const int min_dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
  // At 8x8 only planar and modes 2, 18 and 34 lie more than 7 away from modes 10 and 26; at 32x32
  // just those two modes and DC go unfiltered.
  const int threshold = log2 == 3 ? 7 : log2 == 4 ? 1 : 0;
  if (mode == kIntraDc || log2 == 2 || min_dist <= threshold) return;
  const int first = 64 - 2 * n, last = 64 + 2 * n;
  const std::int32_t corner = r.v[64], bottom = r.left(63), right = r.top(63);
  if (strong_flag && c_idx == 0 && n == 32 && std::abs(corner + right - 2 * r.top(31)) < (1 << (bit_depth - 5)) &&
      std::abs(corner + bottom - 2 * r.left(31)) < (1 << (bit_depth - 5))) {
    // The weights sum to 64, hence the shift by 6. The loop leaves the corner and both end
    // entries, 0 and 128, as they are.
    for (int i = 0; i < 63; ++i) {
      r.v[63 - i] = ((63 - i) * corner + (i + 1) * bottom + 32) >> 6;
      r.v[65 + i] = ((63 - i) * corner + (i + 1) * right + 32) >> 6;
    }
    return;
  }
  // A second array is needed because each output reads the unfiltered value of its left neighbour.
  std::int32_t filtered[129];
  filtered[first] = r.v[first];
  filtered[last] = r.v[last];
  for (int i = first + 1; i < last; ++i) filtered[i] = (r.v[i - 1] + 2 * r.v[i] + r.v[i + 1] + 2) >> 2;
  std::copy(filtered + first, filtered + last + 1, r.v + first);
}

// The predicted block, row-major n x n, before it is written into the plane.
void predict_angular(const References& r, int n, int log2, int mode, int c_idx, int max, std::int32_t* pred) {
  const int angle = kIntraPredAngle[mode];
  const bool vertical = mode >= 18;
  // ref[k] for k = -n .. 2n, stored at line[k + n].
  std::int32_t line[3 * 32 + 1];
  auto main_side = [&](int k) { return vertical ? r.top(k - 1) : r.left(k - 1); };
  auto other_side = [&](int k) { return vertical ? r.left(k - 1) : r.top(k - 1); };
  for (int k = 0; k <= n; ++k) line[k + n] = main_side(k);
  if (angle < 0) {
    // Negative angles project the other side onto the line. For n = 4 and angle -32, lowest is -4
    // and k = -4..-1 take other_side(4..1). At lowest = -1 the prediction reads nothing below k =
    // 0, so no extension is needed.
    const int lowest = (n * angle) >> 5;
    if (lowest < -1)
      for (int k = lowest; k <= -1; ++k) line[k + n] = other_side(((k * kInvAngle[mode] + 128) >> 8));
  } else {
    for (int k = n + 1; k <= 2 * n; ++k) line[k + n] = main_side(k);
  }
  for (int a = 0; a < n; ++a) {  // a: the distance from the reference line (y for vertical modes)
    // The shift rounds down and the mask stays non-negative, so -5 gives idx -1 and fact 27.
    const int idx = ((a + 1) * angle) >> 5, fact = ((a + 1) * angle) & 31;
    for (int b = 0; b < n; ++b) {
      const std::int32_t* p = line + n + b + idx + 1;
      // The test on fact also keeps p[1] unread at angle 32, where p[0] can already be the last
      // entry, line[3 * n].
      const std::int32_t v = fact ? ((32 - fact) * p[0] + fact * p[1] + 16) >> 5 : p[0];
      if (vertical) pred[a * n + b] = v;
      else pred[b * n + a] = v;
    }
  }
  if (c_idx == 0 && n < 32) {
    if (mode == kIntraVertical)
      for (int y = 0; y < n; ++y) pred[y * n] = std::clamp(r.top(0) + ((r.left(y) - r.v[64]) >> 1), 0, max);
    if (mode == kIntraHorizontal)
      for (int x = 0; x < n; ++x) pred[x] = std::clamp(r.left(0) + ((r.top(x) - r.v[64]) >> 1), 0, max);
  }
  (void)log2;
}

void predict_block(const References& r, int n, int log2, int mode, int c_idx, int max, std::int32_t* pred) {
  if (mode == kIntraPlanar) {
    // The four weights sum to 2n, so adding n and shifting by log2 + 1 gives a rounded average.
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        pred[y * n + x] = ((n - 1 - x) * r.left(y) + (x + 1) * r.top(n) + (n - 1 - y) * r.top(x) + (y + 1) * r.left(n) + n) >>
                          (log2 + 1);
    return;
  }
  if (mode == kIntraDc) {
    // Starting at n rounds the mean: for n = 4, top 200 and left 100, 1204 >> 3 is 150.
    std::int32_t sum = n;
    for (int i = 0; i < n; ++i) sum += r.top(i) + r.left(i);
    const std::int32_t dc = sum >> (log2 + 1);
    std::fill(pred, pred + n * n, dc);
    if (c_idx == 0 && n < 32) {
      pred[0] = (r.left(0) + 2 * dc + r.top(0) + 2) >> 2;
      for (int i = 1; i < n; ++i) {
        pred[i] = (r.top(i) + 3 * dc + 2) >> 2;
        pred[i * n] = (r.left(i) + 3 * dc + 2) >> 2;
      }
    }
    return;
  }
  predict_angular(r, n, log2, mode, c_idx, max, pred);
}

}  // namespace

void predict_intra(DecodedPicture& pic, std::uint32_t x0, std::uint32_t y0, int log2_size, int mode, int c_idx,
                   bool strong_intra_smoothing_enabled_flag) {
  // These bounds keep n within the 32 x 32 pred buffer and the 129 reference entries, and mode
  // within the 35-entry tables.
  assert(log2_size >= 2 && log2_size <= 5 && mode >= 0 && mode <= 34);
  const int n = 1 << log2_size;
  const int bd = pic.bit_depth;
  const int max = (1 << bd) - 1;
  References r;
  gather(pic, x0, y0, n, c_idx, r);
  substitute(r, n, bd);
  if (c_idx == 0 || pic.chroma_layout == ChromaLayout::Yuv444)
    filter(r, n, log2_size, mode, c_idx, bd, strong_intra_smoothing_enabled_flag);
  std::int32_t pred[32 * 32];
  predict_block(r, n, log2_size, mode, c_idx, max, pred);
  auto& plane = pic.plane(c_idx);
  const std::uint32_t w = pic.plane_width(c_idx), h = pic.plane_height(c_idx);
  for (int y = 0; y < n && y0 + y < h; ++y)
    for (int x = 0; x < n && x0 + x < w; ++x)
      plane[std::size_t{y0 + y} * w + x0 + x] = static_cast<std::uint16_t>(std::clamp(pred[y * n + x], 0, max));
  pic.mark_reconstructed(c_idx, x0, y0, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n));
}

}  // namespace avno::hevc
