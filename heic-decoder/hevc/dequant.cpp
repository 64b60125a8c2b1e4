/*
 * Scales coefficient levels back to transform coefficients, in place, with rounding and saturation
 * to 16 bits. The scale comes from the QP; the factor per position is either a flat 16 or read
 * from a matrix. active_scaling_list picks the list in force, null meaning flat, and
 * build_scaling_factors spreads it into the row-by-row matrix that dequantize_with_factors reads.
 */
#include "heic-decoder/hevc/dequant.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "heic-decoder/hevc/transform_kernels.h"
#include "heic-decoder/hevc/transform_tables.h"

namespace avno::hevc {
namespace {

// A negative qP can only come from a fault in the QP derivation, never from stream data.
std::int32_t scale_for(std::int32_t qp) {
  if (qp < 0) {
    std::fprintf(stderr, "hevc dequantisation: negative qP %d\n", qp);
    std::abort();
  }
  // The scale doubles every 6 QP steps: QP 28 takes entry 4 shifted left by 4.
  return kLevelScale[static_cast<std::size_t>(qp % 6)] << (qp / 6);
}

std::int16_t sat16(std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }

}  // namespace

void dequantize_flat(std::int16_t* coeffs, std::size_t count, const ScalingParams& p) {
  const std::int32_t scale = scale_for(p.qp);
  const int bd_shift = p.bit_depth + p.log2_size - 5;
  // The flat factor 16 is cancelled against 4 bits of shift. An 8-bit 4x4 block has bd_shift 5,
  // hence shift 1 and offset 1.
  const unsigned shift = static_cast<unsigned>(bd_shift - 4);
  const std::int32_t offset = 1 << (bd_shift - 5);
  // Below this bound the scale fits a signed 16-bit value; larger ones take the 64-bit loop.
  if (scale < 32768) {
    active_kernels().dequantize_flat(coeffs, count, scale, shift, offset);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) coeffs[i] = sat16((std::int64_t{coeffs[i]} * scale + offset) >> shift);
}

void dequantize_with_factors(std::int16_t* coeffs, std::size_t count, const ScalingParams& p,
                             const std::uint8_t* factors, std::size_t factor_len) {
  const std::int64_t scale = scale_for(p.qp);
  const int bd_shift = p.bit_depth + p.log2_size - 5;
  const std::int64_t offset = std::int64_t{1} << (bd_shift - 1);
  for (std::size_t i = 0; i < count; ++i) {
    // Positions beyond the given factors count as flat.
    const std::int64_t m = i < factor_len ? factors[i] : 16;
    coeffs[i] = sat16((std::int64_t{coeffs[i]} * m * scale + offset) >> bd_shift);
  }
}

const ScalingList* active_scaling_list(const Sps& sps, const Pps& pps) {
  if (!sps.scaling_list_enabled_flag) return nullptr;
  // A PPS list overrides the SPS one. The pointer refers into the argument, which must outlive it.
  if (pps.pps_scaling_list_data_present_flag && pps.scaling_list) return &*pps.scaling_list;
  return sps.scaling_list ? &*sps.scaling_list : nullptr;
}

void build_scaling_factors(const ScalingList& lists, int c_idx, int log2_size, std::uint8_t* out) {
  const int n = 1 << log2_size;
  if (log2_size == 2) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) out[y * 4 + x] = lists.list[0][c_idx][kDiagScan4[y][x]];
    return;
  }
  // 32x32 chroma blocks (4:4:4 only) use the 16x16 lists of their component, as the standard
  // derives them: the 32x32 syntax codes only the luma lists.
  int size_id = log2_size - 2;
  if (size_id == 3 && c_idx != 0) size_id = 2;
  // Each of the 8x8 entries covers `up` by `up` positions: in a 32x32 block, x = 13, y = 5 reads
  // column 3, row 1.
  const int up = n / 8;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) out[y * n + x] = lists.list[size_id][c_idx][kDiagScan8[y / up][x / up]];
  // Must follow the fill, which also writes position 0.
  if (log2_size >= 4) out[0] = lists.dc[size_id - 2][c_idx];
}

}  // namespace avno::hevc
