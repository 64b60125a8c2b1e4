/*
 * Smooths block edges in place, in passes over the whole picture: vertical then horizontal luma
 * edges, then the same two directions for chroma. Each pass walks a grid, looks up the edge map,
 * and takes its thresholds from tables indexed by the average QP of the two sides. Luma chooses
 * strong, weak or no filtering for each four-line segment, while chroma has a single filter.
 * Horizontal passes read samples that the vertical ones have already changed, so swapping them
 * changes the result. The edge and QP maps hold one entry per 4x4 luma block.
 */
#include "heic-decoder/hevc/deblock.h"

#include <algorithm>
#include <cstdlib>

#include "heic-decoder/hevc/deblock_tables.h"

namespace avno::hevc {
namespace {

constexpr std::uint8_t kQpC420[13] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37};  // qPi 30..42

// A position past the end of the map counts as not bypassed.
bool bypass_at(const DecodedPicture& pic, std::uint32_t lx, std::uint32_t ly) {
  const std::size_t i = std::size_t{ly >> 2} * pic.map_stride + (lx >> 2);
  return i < pic.edge_flags.size() && (pic.edge_flags[i] & kEdgeBypass) != 0;
}

std::uint8_t flags_at(const DecodedPicture& pic, std::uint32_t lx, std::uint32_t ly) {
  const std::size_t i = std::size_t{ly >> 2} * pic.map_stride + (lx >> 2);
  return i < pic.edge_flags.size() ? pic.edge_flags[i] : 0;
}

int qp_at(const DecodedPicture& pic, std::uint32_t lx, std::uint32_t ly) {
  const std::size_t i = std::size_t{ly >> 2} * pic.map_stride + (lx >> 2);
  return i < pic.qp_map.size() ? pic.qp_map[i] : 0;
}

// One line of a luma edge: p[-k * step] are p(k-1)... spelled as offsets from q0.
struct Line {
  std::uint16_t* q0;
  std::ptrdiff_t step;  // from q0 towards q1; p0 is at -step
  // p(0) is q0[-step] and p(3) is q0[-4 * step], so a full line needs four samples on either side
  // of the edge.
  int p(int k) const { return q0[-(k + 1) * step]; }
  int q(int k) const { return q0[k * step]; }
};

// All eight samples are read before the first write, so each result comes from unfiltered values.
// With p all 100, q all 108 and tc 4, the line becomes 100, 101, 102, 103 | 105, 106, 107, 108. No
// sample moves by more than 2 * tc.
void filter_strong(const Line& l, int tc, int max, bool write_p, bool write_q) {
  const int p0 = l.p(0), p1 = l.p(1), p2 = l.p(2), p3 = l.p(3);
  const int q0 = l.q(0), q1 = l.q(1), q2 = l.q(2), q3 = l.q(3);
  auto put = [&](int k, bool p_side, int orig, int v) {
    v = std::clamp(std::clamp(v, orig - 2 * tc, orig + 2 * tc), 0, max);
    l.q0[p_side ? -(k + 1) * l.step : k * l.step] = static_cast<std::uint16_t>(v);
  };
  if (write_p) {
    put(0, true, p0, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    put(1, true, p1, (p2 + p1 + p0 + q0 + 2) >> 2);
    put(2, true, p2, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  }
  if (write_q) {
    put(0, false, q0, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    put(1, false, q1, (p0 + q0 + q1 + q2 + 2) >> 2);
    put(2, false, q2, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3);
  }
}

void filter_weak(const Line& l, int tc, int max, bool dep, bool deq, bool write_p, bool write_q) {
  const int p0 = l.p(0), p1 = l.p(1), p2 = l.p(2);
  const int q0 = l.q(0), q1 = l.q(1), q2 = l.q(2);
  // With p all 100 and q all 108 this is (72 - 24 + 8) >> 4 = 3. A tc of 2 cuts it to 2, giving p0
  // = 102 and q0 = 106.
  int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
  // Decided for this line alone: a step this large is left as picture content, while the segment's
  // other lines may still be filtered.
  if (std::abs(delta) >= tc * 10) return;
  delta = std::clamp(delta, -tc, tc);
  const int tc2 = tc >> 1;
  if (write_p) {
    l.q0[-l.step] = static_cast<std::uint16_t>(std::clamp(p0 + delta, 0, max));
    // The second sample moves by at most half of tc, and is computed from the original p0 and the
    // clamped delta. In the example above p1 becomes 101.
    if (dep)
      l.q0[-2 * l.step] = static_cast<std::uint16_t>(
          std::clamp(p1 + std::clamp((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1, -tc2, tc2), 0, max));
  }
  if (write_q) {
    l.q0[0] = static_cast<std::uint16_t>(std::clamp(q0 - delta, 0, max));
    if (deq)
      l.q0[l.step] = static_cast<std::uint16_t>(
          std::clamp(q1 + std::clamp((((q2 + q0 + 1) >> 1) - q1 - delta) >> 1, -tc2, tc2), 0, max));
  }
}

// For 4:2:0 the three ranges join up: 29 stays 29, 30 maps to 29, and both 42 and 43 map to 37. A
// negative result is possible, so the caller clamps its table index.
int chroma_qp(int qpi, ChromaLayout layout) {
  if (layout != ChromaLayout::Yuv420) return std::clamp(qpi, 0, 51);
  if (qpi < 30) return qpi;
  if (qpi <= 42) return kQpC420[qpi - 30];
  return qpi - 6;
}

// One chroma segment of plane c at chroma position (cx, cy); (lx, ly) is the edge's luma position.
void filter_chroma_segment(DecodedPicture& pic, int c, std::uint32_t cx, std::uint32_t cy, bool vertical, int tc) {
  const std::uint32_t pw = pic.plane_width(c), ph = pic.plane_height(c);
  const int sw = sub_width_c(static_cast<std::uint8_t>(pic.chroma_layout));
  const int sh = sub_height_c(static_cast<std::uint8_t>(pic.chroma_layout));
  const int max = (1 << pic.bit_depth) - 1;
  auto& plane = pic.plane(c);
  // The filter reads two samples before the edge and two from it on, so a segment without that
  // room is skipped.
  if ((vertical ? cx : cy) < 2 || (vertical ? cx + 1 >= pw : cy + 1 >= ph)) return;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t x = vertical ? cx : cx + k, y = vertical ? cy + k : cy;
    if (x >= pw || y >= ph) break;
    const std::ptrdiff_t step = vertical ? 1 : static_cast<std::ptrdiff_t>(pw);
    std::uint16_t* q0 = &plane[std::size_t{y} * pw + x];
    const int p0 = q0[-step], p1 = q0[-2 * step], q0v = q0[0], q1 = q0[step];
    const int delta = std::clamp((((q0v - p0) * 4) + p1 - q1 + 4) >> 3, -tc, tc);
    const std::uint32_t lx = x * sw, ly = y * sh;
    // Bypass is looked up for each sample because four chroma rows cover eight luma rows in 4:2:0,
    // and thus two map entries.
    const bool p_bypass = vertical ? bypass_at(pic, lx - 1, ly) : bypass_at(pic, lx, ly - 1);
    if (!p_bypass) q0[-step] = static_cast<std::uint16_t>(std::clamp(p0 + delta, 0, max));
    if (!bypass_at(pic, lx, ly)) q0[0] = static_cast<std::uint16_t>(std::clamp(q0v - delta, 0, max));
  }
}

void deblock_chroma(DecodedPicture& pic, bool vertical, std::int32_t tc_offset, std::int32_t cb_off,
                    std::int32_t cr_off) {
  const std::uint32_t sw = sub_width_c(static_cast<std::uint8_t>(pic.chroma_layout));
  const std::uint32_t sh = sub_height_c(static_cast<std::uint8_t>(pic.chroma_layout));
  const int shift = pic.bit_depth - 8;
  // Steps are in luma samples but the grid is 8 chroma samples across the edge and 4 along it. In
  // 4:2:0 a vertical edge at luma x = 8 is therefore passed over, and x = 16 is filtered.
  const std::uint32_t step_x = vertical ? 8 * sw : 4 * sw, step_y = vertical ? 4 * sh : 8 * sh;
  for (std::uint32_t y = vertical ? 0 : step_y; y < pic.height; y += step_y)
    for (std::uint32_t x = vertical ? step_x : 0; x < pic.width; x += step_x) {
      if (!(flags_at(pic, x, y) & (vertical ? kEdgeLeft : kEdgeTop))) continue;
      const int qp_q = qp_at(pic, x, y);
      const int qp_p = vertical ? qp_at(pic, x - 4, y) : qp_at(pic, x, y - 4);
      for (int c = 1; c <= 2; ++c) {
        const int qpi = ((qp_q + qp_p + 1) >> 1) + (c == 1 ? cb_off : cr_off);
        // QPs of 36 and 38 with no offsets average to 37, which maps to 34 in 4:2:0, so entry 36
        // is read. The 2 added is the term for boundary strength 2.
        const int tc = kDeblockTc[std::clamp(chroma_qp(qpi, pic.chroma_layout) + 2 + tc_offset, 0, 53)] << shift;
        if (tc != 0) filter_chroma_segment(pic, c, x / sw, y / sh, vertical, tc);
      }
    }
}

}  // namespace

void filter_luma_edge(DecodedPicture& pic, std::uint32_t x, std::uint32_t y, bool vertical, int qp_p, int qp_q,
                      std::int32_t beta_offset, std::int32_t tc_offset) {
  const bool bypass_p = vertical ? bypass_at(pic, x - 1, y) : bypass_at(pic, x, y - 1);
  const bool bypass_q = bypass_at(pic, x, y);
  if (bypass_p && bypass_q) return;
  // The table thresholds are on an 8-bit scale; 10-bit samples multiply them by 4. Bit depths
  // below 8 would make the shift negative, which is undefined.
  const int shift = pic.bit_depth - 8;
  const int qpl = (qp_q + qp_p + 1) >> 1;
  const int beta = kDeblockBeta[std::clamp(qpl + beta_offset, 0, 51)] << shift;
  const int tc = kDeblockTc[std::clamp(qpl + 2 + tc_offset, 0, 53)] << shift;
  if (tc == 0) return;
  const std::uint32_t w = pic.width, h = pic.height;
  // Lines reach four samples to each side and the segment is four lines long, so this must come
  // before any sample is read.
  if (vertical ? (x < 4 || x + 4 > w || y + 4 > h) : (y < 4 || y + 4 > h || x + 4 > w)) return;
  const std::ptrdiff_t stride = w;
  std::uint16_t* base = &pic.luma[std::size_t{y} * w + x];
  const std::ptrdiff_t step = vertical ? 1 : stride;    // across the edge
  const std::ptrdiff_t along = vertical ? stride : 1;   // along the edge
  const Line l0{base, step}, l3{base + 3 * along, step};
  auto dp = [](const Line& l) { return std::abs(l.p(2) - 2 * l.p(1) + l.p(0)); };
  auto dq = [](const Line& l) { return std::abs(l.q(2) - 2 * l.q(1) + l.q(0)); };
  const int dp0 = dp(l0), dq0 = dq(l0), dp3 = dp(l3), dq3 = dq(l3);
  // Second differences measure texture on the first and last line only, and these two decide for
  // all four lines. A segment at or above beta is left alone.
  if (dp0 + dq0 + dp3 + dq3 >= beta) return;
  // Strong filtering needs both sides nearly flat and a small step. With beta 40 and tc 4, a flat
  // 100 | 108 edge passes: 0 < 10, 0 < 5 and 8 < 10.
  auto strong_line = [&](const Line& l, int d) {
    return 2 * d < (beta >> 2) && std::abs(l.p(3) - l.p(0)) + std::abs(l.q(0) - l.q(3)) < (beta >> 3) &&
           std::abs(l.p(0) - l.q(0)) < ((5 * tc + 1) >> 1);
  };
  const bool strong = strong_line(l0, dp0 + dq0) && strong_line(l3, dp3 + dq3);
  const int max = (1 << pic.bit_depth) - 1;
  const bool dep = dp0 + dp3 < ((beta + (beta >> 1)) >> 3);
  const bool deq = dq0 + dq3 < ((beta + (beta >> 1)) >> 3);
  for (int k = 0; k < 4; ++k) {
    const Line l{base + k * along, step};
    if (strong)
      filter_strong(l, tc, max, !bypass_p, !bypass_q);
    else
      filter_weak(l, tc, max, dep, deq, !bypass_p, !bypass_q);
  }
}

void deblock_picture(DecodedPicture& pic, std::int32_t beta_offset, std::int32_t tc_offset, std::int32_t cb_qp_offset,
                     std::int32_t cr_qp_offset) {
  // Starting at 8 leaves the picture border unfiltered and keeps x - 4 from wrapping below zero;
  // that offset lands in the map entry across the edge.
  for (std::uint32_t y = 0; y < pic.height; y += 4)
    for (std::uint32_t x = 8; x < pic.width; x += 8)
      if (flags_at(pic, x, y) & kEdgeLeft)
        filter_luma_edge(pic, x, y, true, qp_at(pic, x - 4, y), qp_at(pic, x, y), beta_offset, tc_offset);
  for (std::uint32_t y = 8; y < pic.height; y += 8)
    for (std::uint32_t x = 0; x < pic.width; x += 4)
      if (flags_at(pic, x, y) & kEdgeTop)
        filter_luma_edge(pic, x, y, false, qp_at(pic, x, y - 4), qp_at(pic, x, y), beta_offset, tc_offset);
  if (pic.chroma_layout == ChromaLayout::Yuv400) return;
  deblock_chroma(pic, true, tc_offset, cb_qp_offset, cr_qp_offset);
  deblock_chroma(pic, false, tc_offset, cb_qp_offset, cr_qp_offset);
}

}  // namespace avno::hevc
