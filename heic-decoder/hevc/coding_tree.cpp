/*
 * Decodes a coding quadtree by recursion, parsing bins and rebuilding samples in the same pass.
 * quadtree splits down to coding units, decode_coding_unit reads the intra modes, and
 * decode_transform_tree descends to the blocks that are predicted and given their residual. The
 * functions communicate through the slice state and its maps of depth, modes and QP. Later blocks
 * choose contexts and predictions from what earlier ones stored, so the order of parsing and map
 * writes matters. An error at any level is passed straight up, leaving the picture partly written.
 */
#include "heic-decoder/hevc/coding_tree.h"

#include <algorithm>
#include <cassert>

#include "heic-decoder/hevc/intra_prediction.h"
#include "heic-decoder/hevc/residual.h"

namespace avno::hevc {
namespace {

// The 4:2:2 chroma mode mapping of the standard (mode 0..34 to 0..31).
constexpr std::uint8_t kChroma422Mode[35] = {0,  1,  2,  2,  2,  2,  3,  5,  7,  8,  10, 11, 13, 15, 17, 18, 19, 20,
                                             21, 22, 23, 23, 24, 24, 25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31};

// Apart from width, height and chroma, the fields are log2 sizes. half_cb is half the smallest
// coding block and is the unit of both mode maps, so each part of a four-way intra split has its
// own entry.
struct Geometry {
  std::uint32_t width, height;
  int min_cb, ctb, min_tb, max_tb, half_cb;
  int chroma;  // ChromaArrayType
};

Geometry geometry(const SliceDecodingState& s) {
  const Sps& sps = *s.sps;
  return {sps.pic_width_in_luma_samples, sps.pic_height_in_luma_samples, min_cb_log2_size(sps), ctb_log2_size(sps),
          min_tb_log2_size(sps), max_tb_log2_size(sps), std::max(0, min_cb_log2_size(sps) - 1),
          chroma_array_type(sps)};
}

// Sets the map units that the square covers, clipped to the map. A square smaller than the unit
// still sets one entry; a 16x16 block with 8-sample units sets 2x2.
template <typename T>
void fill_map(SideMap<T>& map, std::uint32_t x, std::uint32_t y, int log2_size, int log2_unit, T v) {
  const std::uint32_t bx0 = x >> log2_unit, by0 = y >> log2_unit;
  const std::uint32_t n = log2_size > log2_unit ? 1u << (log2_size - log2_unit) : 1u;
  const std::uint32_t bx1 = std::min(bx0 + n, map.width()), by1 = std::min(by0 + n, map.height());
  for (std::uint32_t by = by0; by < by1; ++by)
    for (std::uint32_t bx = bx0; bx < bx1; ++bx) map.set(bx, by, v);
}

void fill_luma_mode_map(SliceDecodingState& s, const Geometry& g, std::uint32_t x, std::uint32_t y, int log2, int mode) {
  fill_map(s.maps->luma_mode_map, x, y, log2, g.half_cb, static_cast<std::uint8_t>(mode));
}
void fill_chroma_mode_map(SliceDecodingState& s, const Geometry& g, std::uint32_t x, std::uint32_t y, int log2,
                          int mode) {
  fill_map(s.maps->chroma_mode_map, x, y, log2, g.half_cb, static_cast<std::uint8_t>(mode));
}

// Applies `f(index)` to every 4x4 luma block of the square (x, y, 2^log2) inside the picture.
template <typename F>
void for_each_block(const DecodedPicture& pic, std::uint32_t x, std::uint32_t y, int log2, F f) {
  const std::uint32_t n = 1u << log2;
  const std::uint32_t x1 = std::min(x + n, pic.width), y1 = std::min(y + n, pic.height);
  for (std::uint32_t by = y >> 2; by < (y1 + 3) >> 2; ++by)
    for (std::uint32_t bx = x >> 2; bx < (x1 + 3) >> 2; ++bx) f(std::size_t{by} * pic.map_stride + bx);
}

void write_cu_qp(SliceDecodingState& s, const Geometry& g, DecodedPicture& pic) {
  const auto qp = static_cast<std::int8_t>(s.qp_y);
  fill_map(s.maps->qp_map, s.cu_x0, s.cu_y0, s.log2_cb_size, g.min_tb, qp);
  for_each_block(pic, s.cu_x0, s.cu_y0, s.log2_cb_size, [&](std::size_t i) { pic.qp_map[i] = qp; });
}

int scan_idx_for(int mode, int log2_block, int c_idx, int chroma_array_type) {
  // Only 4x4 blocks, and 8x8 blocks of luma or 4:4:4 chroma, have a mode-dependent scan.
  // Near-horizontal modes 6..14 take the vertical scan (2), near-vertical modes 22..30 the
  // horizontal one (1).
  if (!(log2_block == 2 || (log2_block == 3 && (c_idx == 0 || chroma_array_type == 3)))) return 0;
  if (mode >= 6 && mode <= 14) return 2;
  if (mode >= 22 && mode <= 30) return 1;
  return 0;
}

// Prediction, then the residual if coded, of one block of one component.
HevcResult<void> reconstruct_block(SliceDecodingState& s, const Geometry& g, DecodedPicture& pic, std::uint32_t x,
                                   std::uint32_t y, int log2, int mode, int c_idx, bool coded) {
  predict_intra(pic, x, y, log2, mode, c_idx, s.sps->strong_intra_smoothing_enabled_flag);
  if (!coded) return {};
  return decode_residual_block(s, x, y, log2, c_idx, scan_idx_for(mode, log2, c_idx, g.chroma), pic);
}

// The chroma of the 8x8 luma area (x0, y0) coded as four 4x4 luma blocks (4:2:0 and 4:2:2).
HevcResult<void> reconstruct_deferred_chroma(SliceDecodingState& s, const Geometry& g, DecodedPicture& pic,
                                             std::uint32_t x0, std::uint32_t y0, int mode, int cbf_cb, int cbf_cr) {
  // 4:2:2 chroma has half the width but the full height, so the area holds two stacked 4x4 blocks
  // per component, and bit b of the cbf belongs to block b. 4:2:0 has a single block.
  const int blocks = g.chroma == 2 ? 2 : 1;
  const std::uint32_t cy = g.chroma == 2 ? y0 : y0 / 2;
  for (int c = 1; c <= 2; ++c) {
    const int cbf = c == 1 ? cbf_cb : cbf_cr;
    for (int b = 0; b < blocks; ++b)
      if (auto r = reconstruct_block(s, g, pic, x0 / 2, cy + 4 * b, 2, mode, c, (cbf >> b) & 1); !r) return r;
  }
  return {};
}

HevcResult<void> decode_cu_qp_delta(SliceDecodingState& s) {
  CabacDecoder& e = s.engine;
  std::uint32_t value = 0;
  while (value < 5 && e.decode_decision(value == 0 ? kCtxCuQpDeltaAbsFirst : kCtxCuQpDeltaAbsRest)) ++value;
  // Five ones in the prefix mean that an Exp-Golomb suffix follows. Suffix bins 1 1 0 give k = 2;
  // if the next two bits are 01, the value is 5 + 3 + 1 = 9.
  if (value == 5) {
    int k = 0;
    while (e.decode_bypass()) {
      // Failing at 32 keeps k at 31 or less, which both the 32-bit shift and decode_bypass_bits
      // need.
      if (++k == 32) return std::unexpected(HevcError::invalid_bitstream("EGk prefix too long"));
    }
    // k leading ones: ((1 << k) - 1) plus k suffix bits, in 32 bits.
    value += ((std::uint32_t{1} << k) - 1) + (k > 0 ? e.decode_bypass_bits(k) : 0);
  }
  std::uint32_t delta = value;
  if (value != 0 && e.decode_bypass()) delta = 0u - value;
  s.cu_qp_delta_val = static_cast<std::int32_t>(delta);
  s.is_cu_qp_delta_coded = true;
  return {};
}

struct TreeArgs {
  int chroma_mode;
  bool intra_split;
};

HevcResult<void> decode_transform_unit(SliceDecodingState& s, const Geometry& g, DecodedPicture& pic,
                                       std::uint32_t x0, std::uint32_t y0, int log2, int depth, int cbf_cb,
                                       int cbf_cr) {
  CabacDecoder& e = s.engine;
  const bool cbf_luma = e.decode_decision(kCtxCbfLuma + (depth == 0 ? 1 : 0));
  // The delta is read once per quantisation group, at the first transform unit with a coded block.
  // The QP derived at the start of the coding unit is then out of date, so it is derived again and
  // the unit's QP marks are rewritten before any residual is decoded.
  if ((cbf_luma || cbf_cb || cbf_cr) && s.pps->cu_qp_delta_enabled_flag && !s.is_cu_qp_delta_coded) {
    if (auto r = decode_cu_qp_delta(s); !r) return r;
    derive_qp(s, s.cu_x0, s.cu_y0);
    write_cu_qp(s, g, pic);
  }
  const auto qp = static_cast<std::int8_t>(s.qp_y);
  const std::uint32_t n = 1u << log2;
  for_each_block(pic, x0, y0, log2, [&](std::size_t i) { pic.qp_map[i] = qp; });
  // Transform edges for the deblocking filter; picture column 0 and row 0 are never filtered.
  const std::uint32_t x_end = std::min(x0 + n, pic.width), y_end = std::min(y0 + n, pic.height);
  if (x0 > 0)
    for (std::uint32_t y = y0; y < y_end; y += 4) pic.edge_flags[std::size_t{y >> 2} * pic.map_stride + (x0 >> 2)] |= kEdgeLeft;
  if (y0 > 0)
    for (std::uint32_t x = x0; x < x_end; x += 4) pic.edge_flags[std::size_t{y0 >> 2} * pic.map_stride + (x >> 2)] |= kEdgeTop;

  const int luma_mode = s.maps->luma_mode_map.get(x0 >> g.half_cb, y0 >> g.half_cb);
  if (auto r = reconstruct_block(s, g, pic, x0, y0, log2, luma_mode, 0, cbf_luma); !r) return r;
  if (g.chroma == 0 || (log2 == 2 && g.chroma != 3)) return {};
  const int chroma_mode = s.maps->chroma_mode_map.get(x0 >> g.half_cb, y0 >> g.half_cb);
  if (g.chroma == 3) {
    for (int c = 1; c <= 2; ++c)
      if (auto r = reconstruct_block(s, g, pic, x0, y0, log2, chroma_mode, c, (c == 1 ? cbf_cb : cbf_cr) & 1); !r)
        return r;
    return {};
  }
  const int log2c = log2 - 1;
  const int blocks = g.chroma == 2 ? 2 : 1;
  const std::uint32_t cy = g.chroma == 2 ? y0 : y0 / 2;
  for (int c = 1; c <= 2; ++c) {
    const int cbf = c == 1 ? cbf_cb : cbf_cr;
    for (int b = 0; b < blocks; ++b)
      if (auto r = reconstruct_block(s, g, pic, x0 / 2, cy + (n / 2) * b, log2c, chroma_mode, c, (cbf >> b) & 1); !r)
        return r;
  }
  return {};
}

HevcResult<void> decode_transform_tree(SliceDecodingState& s, const Geometry& g, DecodedPicture& pic,
                                       std::uint32_t x0, std::uint32_t y0, int log2, int depth, const TreeArgs& a,
                                       int parent_cb, int parent_cr) {
  CabacDecoder& e = s.engine;
  const int max_depth = s.sps->max_transform_hierarchy_depth_intra + (a.intra_split ? 1 : 0);
  bool split;
  // The flag is read only where both answers are allowed. Otherwise the split is forced above the
  // largest transform size and at the top of a four-part unit, and refused elsewhere. Sizes 32, 16
  // and 8 use slots 28, 29 and 30.
  if (log2 <= g.max_tb && log2 > g.min_tb && depth < max_depth && !(a.intra_split && depth == 0))
    split = e.decode_decision(kCtxSplitTransformFlag + 5 - log2);
  else
    split = log2 > g.max_tb || (a.intra_split && depth == 0);

  int cbf_cb = 0, cbf_cr = 0;
  if ((log2 > 2 && g.chroma != 0) || g.chroma == 3) {
    // In 4:2:2 each component has two flags, bit 0 for the upper block and bit 1 for the lower. At
    // size 8 both are read even when splitting, since the 4x4 children read no chroma flags of
    // their own.
    const bool second = g.chroma == 2 && (!split || log2 == 3);
    if (depth == 0 || parent_cb) {
      cbf_cb = e.decode_decision(kCtxCbfChroma + depth);
      if (second) cbf_cb |= e.decode_decision(kCtxCbfChroma + depth) << 1;
    }
    if (depth == 0 || parent_cr) {
      cbf_cr = e.decode_decision(kCtxCbfChroma + depth);
      if (second) cbf_cr |= e.decode_decision(kCtxCbfChroma + depth) << 1;
    }
  } else if (log2 == 2 && depth > 0 && g.chroma != 0) {
    // Handed down so that coded chroma alone can still trigger the QP delta in the 4x4 units; the
    // chroma itself is rebuilt after the fourth one.
    cbf_cb = parent_cb;
    cbf_cr = parent_cr;
  }

  if (!split) return decode_transform_unit(s, g, pic, x0, y0, log2, depth, cbf_cb, cbf_cr);
  const std::uint32_t h = 1u << (log2 - 1);
  const std::uint32_t xs[4] = {x0, x0 + h, x0, x0 + h}, ys[4] = {y0, y0, y0 + h, y0 + h};
  for (int k = 0; k < 4; ++k) {
    if (xs[k] >= g.width || ys[k] >= g.height) continue;
    if (auto r = decode_transform_tree(s, g, pic, xs[k], ys[k], log2 - 1, depth + 1, a, cbf_cb, cbf_cr); !r) return r;
  }
  if (log2 == 3 && (g.chroma == 1 || g.chroma == 2))
    return reconstruct_deferred_chroma(s, g, pic, x0, y0, a.chroma_mode, cbf_cb, cbf_cr);
  return {};
}

HevcResult<void> decode_coding_unit(SliceDecodingState& s, const Geometry& g, DecodedPicture& pic, std::uint32_t x0,
                                    std::uint32_t y0, int log2, int depth) {
  CabacDecoder& e = s.engine;
  s.cu_x0 = x0;
  s.cu_y0 = y0;
  s.log2_cb_size = static_cast<std::uint8_t>(log2);
  // Done before any delta is read, so that a unit without coded residual still records a QP for
  // its neighbours.
  derive_qp(s, x0, y0);
  write_cu_qp(s, g, pic);
  fill_map(s.maps->depth_map, x0, y0, log2, g.min_cb, static_cast<std::uint8_t>(depth));
  s.cu_transquant_bypass_flag =
      s.pps->transquant_bypass_enabled_flag && e.decode_decision(kCtxCuTransquantBypassFlag);
  // The partition bin is present only at the smallest coding block size, where 1 means one part
  // and 0 means four. Larger units have one part.
  const bool nxn = log2 == g.min_cb && !e.decode_decision(kCtxPartMode);

  TreeArgs a{};
  if (!nxn) {
    const bool prev = e.decode_decision(kCtxPrevIntraLumaPredFlag);
    const int luma = decode_luma_intra_mode(s, x0, y0, prev);
    a.chroma_mode = decode_chroma_intra_mode(s, luma);
    fill_luma_mode_map(s, g, x0, y0, log2, luma);
    fill_chroma_mode_map(s, g, x0, y0, log2, a.chroma_mode);
  } else {
    bool prev[4];
    // The four flags come before the first mode in the bitstream, so this loop cannot be merged
    // with the mode loop below.
    for (bool& p : prev) p = e.decode_decision(kCtxPrevIntraLumaPredFlag);
    const std::uint32_t h = 1u << (log2 - 1);
    const std::uint32_t xs[4] = {x0, x0 + h, x0, x0 + h}, ys[4] = {y0, y0, y0 + h, y0 + h};
    int luma[4];
    for (int k = 0; k < 4; ++k) {
      luma[k] = decode_luma_intra_mode(s, xs[k], ys[k], prev[k]);
      // Stored at once, because the next part takes its candidates from this map.
      fill_luma_mode_map(s, g, xs[k], ys[k], log2 - 1, luma[k]);
    }
    // 4:4:4 codes a chroma mode for each part, based on that part's luma mode. Other formats keep
    // one mode for the unit, based on the first part.
    if (g.chroma == 3) {
      for (int k = 0; k < 4; ++k)
        fill_chroma_mode_map(s, g, xs[k], ys[k], log2 - 1, decode_chroma_intra_mode(s, luma[k]));
      a.chroma_mode = s.maps->chroma_mode_map.get(x0 >> g.half_cb, y0 >> g.half_cb);
    } else {
      a.chroma_mode = decode_chroma_intra_mode(s, luma[0]);
      fill_chroma_mode_map(s, g, x0, y0, log2, a.chroma_mode);
    }
    a.intra_split = true;
  }
  if (s.cu_transquant_bypass_flag)
    for_each_block(pic, x0, y0, log2, [&](std::size_t i) { pic.edge_flags[i] |= kEdgeBypass; });
  return decode_transform_tree(s, g, pic, x0, y0, log2, 0, a, 1, 1);
}

HevcResult<void> quadtree(SliceDecodingState& s, const Geometry& g, DecodedPicture& pic, std::uint32_t x0,
                          std::uint32_t y0, int log2, int depth) {
  const std::uint32_t size = 1u << log2;
  bool split;
  // A block that crosses the picture edge has no split flag: it is split until its parts fit or
  // reach the smallest size.
  if (x0 + size <= g.width && y0 + size <= g.height && log2 > g.min_cb) {
    int inc = 0;
    if (x0 > 0) {
      const std::uint8_t d = s.maps->depth_map.get((x0 - 1) >> g.min_cb, y0 >> g.min_cb);
      // Each neighbour that lies deeper in the tree raises the context by one, giving slots 0 to
      // 2. An entry of 255 does not count.
      inc += d != 255 && d > depth;
    }
    if (y0 > 0) {
      const std::uint8_t d = s.maps->depth_map.get(x0 >> g.min_cb, (y0 - 1) >> g.min_cb);
      inc += d != 255 && d > depth;
    }
    split = s.engine.decode_decision(kCtxSplitCuFlag + inc);
  } else {
    split = log2 > g.min_cb;
  }
  // A quantisation group starts here, so a new delta may be read. With 64x64 CTBs and a depth
  // difference of 1, this happens at sizes 64 and 32, and the units inside a 32x32 block share one
  // delta.
  if (s.pps->cu_qp_delta_enabled_flag && log2 >= g.ctb - s.pps->diff_cu_qp_delta_depth) {
    s.is_cu_qp_delta_coded = false;
    s.cu_qp_delta_val = 0;
  }
  if (!split) return decode_coding_unit(s, g, pic, x0, y0, log2, depth);
  const std::uint32_t h = size / 2;
  const std::uint32_t x1 = x0 + h, y1 = y0 + h;
  if (auto r = quadtree(s, g, pic, x0, y0, log2 - 1, depth + 1); !r) return r;
  if (x1 < g.width)
    if (auto r = quadtree(s, g, pic, x1, y0, log2 - 1, depth + 1); !r) return r;
  if (y1 < g.height)
    if (auto r = quadtree(s, g, pic, x0, y1, log2 - 1, depth + 1); !r) return r;
  if (x1 < g.width && y1 < g.height)
    if (auto r = quadtree(s, g, pic, x1, y1, log2 - 1, depth + 1); !r) return r;
  return {};
}

}  // namespace

int decode_luma_intra_mode(SliceDecodingState& s, std::uint32_t x, std::uint32_t y, bool prev_intra_luma_pred_flag) {
  const Geometry g = geometry(s);
  CabacDecoder& e = s.engine;
  auto read = [&](std::uint32_t px, std::uint32_t py) {
    const int m = s.maps->luma_mode_map.get(px >> g.half_cb, py >> g.half_cb);
    return m >= 35 ? kIntraDc : m;
  };
  const int cand_a = x > 0 ? read(x - 1, y) : kIntraDc;
  const std::uint32_t ctb_top = (y >> g.ctb) << g.ctb;
  // The row above the CTB is not consulted: a neighbour up there counts as DC, whereas the left
  // neighbour may lie in another CTB.
  const int cand_b = (y > 0 && y - 1 >= ctb_top) ? read(x, y - 1) : kIntraDc;
  int c[3];
  if (cand_a == cand_b) {
    if (cand_a < 2) {
      c[0] = kIntraPlanar, c[1] = kIntraDc, c[2] = kIntraVertical;
    } else {
      // An angular mode is joined by its two adjacent modes, with wrap-around: 10 brings in 9 and
      // 11, and 2 brings in 33 and 3.
      c[0] = cand_a, c[1] = 2 + ((cand_a + 29) % 32), c[2] = 2 + ((cand_a - 2 + 1) % 32);
    }
  } else {
    c[0] = cand_a, c[1] = cand_b;
    c[2] = (cand_a != 0 && cand_b != 0) ? kIntraPlanar : (cand_a != 1 && cand_b != 1) ? kIntraDc : kIntraVertical;
  }
  if (prev_intra_luma_pred_flag) {
    int idx = 0;
    while (idx < 2 && e.decode_bypass()) ++idx;
    return c[idx];
  }
  int mode = static_cast<int>(e.decode_bypass_bits(5));
  // The remainder numbers the modes that are not candidates, and stepping over the candidates
  // works only in ascending order. With 0, 1 and 26 and a remainder of 24, the mode goes to 25, 26
  // and then 27.
  std::sort(c, c + 3);
  for (int k = 0; k < 3; ++k)
    if (mode >= c[k]) ++mode;
  return mode;
}

int decode_chroma_intra_mode(SliceDecodingState& s, int luma_mode) {
  const int cat = chroma_array_type(*s.sps);
  if (cat == 0) return luma_mode;
  CabacDecoder& e = s.engine;
  int mode = luma_mode;
  if (e.decode_decision(kCtxIntraChromaPredMode)) {
    static constexpr int kModes[4] = {kIntraPlanar, kIntraVertical, kIntraHorizontal, kIntraDc};
    mode = kModes[e.decode_bypass_bits(2)];
    // The luma mode is already reachable through the 0 bin, so choosing it explicitly stands for
    // 34 instead. For luma mode 26 and an explicit vertical, 4:2:2 then maps the 34 to 31.
    if (mode == luma_mode) mode = 34;
  }
  return cat == 2 ? kChroma422Mode[mode] : mode;
}

void derive_qp(SliceDecodingState& s, std::uint32_t x_cb, std::uint32_t y_cb) {
  const Geometry g = geometry(s);
  const Sps& sps = *s.sps;
  const int log2_qg = g.ctb - s.pps->diff_cu_qp_delta_depth;
  const std::uint32_t mask = (1u << std::max(0, log2_qg)) - 1;
  const std::uint32_t x_qg = x_cb & ~mask, y_qg = y_cb & ~mask;
  // Runs only on entering a new group, while qp_y still holds the QP of the previous coding unit.
  // The second call for a unit, after its delta is read, therefore leaves qp_y_prev alone.
  if (x_qg != s.x_qg || y_qg != s.y_qg) {
    s.qp_y_prev = s.qp_y;
    s.x_qg = x_qg;
    s.y_qg = y_qg;
  }
  const bool first_in_row =
      s.pps->entropy_coding_sync_enabled_flag && x_qg == 0 && (y_qg & ((1u << g.ctb) - 1)) == 0;
  const std::int32_t base = ((x_qg == 0 && y_qg == 0) || first_in_row) ? s.header->slice_qp_y : s.qp_y_prev;
  const std::uint32_t ctb_x = x_cb >> g.ctb, ctb_y = y_cb >> g.ctb;
  std::int32_t qp_a = base, qp_b = base;
  // A neighbouring group counts only if it lies in the same CTB; otherwise base stands in for it.
  if (x_qg > 0 && ((x_qg - 1) >> g.ctb) == ctb_x) qp_a = s.maps->qp_map.get((x_qg - 1) >> g.min_tb, y_qg >> g.min_tb);
  if (y_qg > 0 && ((y_qg - 1) >> g.ctb) == ctb_y) qp_b = s.maps->qp_map.get(x_qg >> g.min_tb, (y_qg - 1) >> g.min_tb);
  const std::int32_t qp_bd_y = 6 * sps.bit_depth_luma_minus8;
  const std::int32_t qp_bd_c = 6 * sps.bit_depth_chroma_minus8;
  // The sum may wrap for hostile deltas: form it in 32 unsigned bits, then take the remainder.
  const std::uint32_t sum = static_cast<std::uint32_t>((qp_a + qp_b + 1) >> 1) +
                            static_cast<std::uint32_t>(s.cu_qp_delta_val) + static_cast<std::uint32_t>(52 + 2 * qp_bd_y);
  // At 8 bits, neighbours of 30 and a delta of -4 give 30 - 4 + 52 = 78, and 78 % 52 = 26. At 10
  // bits the sum is 102, and 102 % 64 - 12 is again 26.
  const std::int32_t qp_y = static_cast<std::int32_t>(sum) % (52 + qp_bd_y) - qp_bd_y;
  s.qp_y = qp_y;
  s.qp_y_prime = std::max(0, qp_y + qp_bd_y);
  const Pps& pps = *s.pps;
  const int qpi_cb = std::clamp(qp_y + pps.pps_cb_qp_offset + s.header->slice_cb_qp_offset, -qp_bd_c, 57);
  const int qpi_cr = std::clamp(qp_y + pps.pps_cr_qp_offset + s.header->slice_cr_qp_offset, -qp_bd_c, 57);
  s.qp_cb_prime = chroma_qp_mapping(qpi_cb, sps.chroma_format_idc) + qp_bd_c;
  s.qp_cr_prime = chroma_qp_mapping(qpi_cr, sps.chroma_format_idc) + qp_bd_c;
}

HevcResult<void> decode_coding_quadtree(SliceDecodingState& s, std::uint32_t x0, std::uint32_t y0, int log2_cb_size,
                                        int cqt_depth, DecodedPicture& picture) {
  return quadtree(s, geometry(s), picture, x0, y0, log2_cb_size, cqt_depth);
}

}  // namespace avno::hevc
