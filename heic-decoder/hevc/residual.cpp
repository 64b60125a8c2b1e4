/*
 * Decodes one transform block from the CABAC engine and adds its residual to the picture.
 * decode_residual_block reads the last significant position, then walks the sub-blocks backwards
 * from it, reading significance, greater-than-1 and greater-than-2 flags, signs and remaining
 * levels in that order. The reads advance the engine, so their order is fixed by the stream
 * syntax. Levels go to the slice state's coefficient buffer and their positions to a list, which
 * reconstruct_block uses to zero the buffer again after dequantisation and transform.
 */
#include "heic-decoder/hevc/residual.h"

#include <algorithm>
#include <cassert>

#include "heic-decoder/hevc/dequant.h"
#include "heic-decoder/hevc/reconstruct.h"
#include "heic-decoder/hevc/residual_tables.h"
#include "heic-decoder/hevc/transform.h"

namespace avno::hevc {
namespace {

// Significance context of the position (xC, yC) of a block larger than 4x4, before the chroma
// offset of 27.
int sig_ctx(int xC, int yC, int prev_csbf, int log2_size, int c_idx, int scan_idx) {
  if (xC + yC == 0) return 0;
  const int xP = xC & 3, yP = yC & 3;
  int ctx;
  // Bit 0 of prev_csbf stands for the coded right neighbour, bit 1 for the one below. With just
  // the right one coded the context depends on the row, with just the lower one on the column.
  switch (prev_csbf) {
    case 0: ctx = (xP + yP == 0) ? 2 : (xP + yP < 3) ? 1 : 0; break;
    case 1: ctx = yP == 0 ? 2 : yP == 1 ? 1 : 0; break;
    case 2: ctx = xP == 0 ? 2 : xP == 1 ? 1 : 0; break;
    default: ctx = 2;
  }
  if (c_idx == 0) {
    if ((xC >> 2) + (yC >> 2) > 0) ctx += 3;
    ctx += log2_size == 3 ? (scan_idx == 0 ? 9 : 15) : 21;
  } else {
    ctx += log2_size == 3 ? 9 : 12;
  }
  return ctx;
}

// coeff_abs_level_remaining with Rice parameter k.
bool decode_level_remaining(CabacDecoder& e, int k, std::int32_t& value) {
  int prefix = 0;
  while (prefix < 32 && e.decode_bypass()) ++prefix;
  if (prefix <= 3) {
    value = (prefix << k) + static_cast<std::int32_t>(e.decode_bypass_bits(k));
    return true;
  }
  // Takes over where the short form ends: prefix 4 with k = 0 reads one bit and gives 4 or 5,
  // after 3 from prefix 3. A suffix of 14 bits can still reach 16386 + 16383 = 32769, so the range
  // test after it is needed too.
  const int suffix_len = prefix - 3 + k;
  if (suffix_len >= 15) return false;
  value = (((1 << (prefix - 3)) + 2) << k) + static_cast<std::int32_t>(e.decode_bypass_bits(suffix_len));
  return value < 32768;
}

struct LastPosition {
  int x, y;
};

LastPosition decode_last_position(CabacDecoder& e, int log2_size, int c_idx, int scan_idx) {
  const int px = decode_last_sig_coeff_prefix(e, log2_size, c_idx, 0);
  const int py = decode_last_sig_coeff_prefix(e, log2_size, c_idx, 1);
  auto with_suffix = [&](int p) {
    if (p <= 3) return p;
    const int n = (p >> 1) - 1;
    return ((2 + (p & 1)) << n) + static_cast<int>(e.decode_bypass_bits(n));
  };
  // Braces evaluate left to right, so the x suffix is read before the y suffix, both after the two
  // prefixes. Prefix 5 has a one-bit suffix and gives 6 or 7.
  LastPosition last{with_suffix(px), with_suffix(py)};
  if (scan_idx == 2) std::swap(last.x, last.y);
  return last;
}

// The dequantisation, transform and reconstruction of a parsed block.
void reconstruct_block(SliceDecodingState& s, std::uint32_t x0, std::uint32_t y0, int log2_size, int c_idx,
                       bool transform_skip, int count, DecodedPicture& picture) {
  const auto bd = static_cast<std::uint8_t>(bit_depth_luma(*s.sps));
  std::int16_t* coeffs = s.coefficients.data();
  std::int16_t* residual = s.residual.data();
  const std::size_t n2 = std::size_t{1} << (2 * log2_size);
  if (s.cu_transquant_bypass_flag) {
    transquant_bypass(coeffs, residual, log2_size);
  } else {
    const ScalingParams p{c_idx == 0 ? s.qp_y_prime : c_idx == 1 ? s.qp_cb_prime : s.qp_cr_prime, bd,
                          static_cast<std::uint8_t>(log2_size)};
    const ScalingList* lists = s.sps->scaling_list_enabled_flag ? active_scaling_list(*s.sps, *s.pps) : nullptr;
    if (lists == nullptr || (transform_skip && log2_size > 2)) {
      dequantize_flat(coeffs, n2, p);
    } else {
      const int key = (log2_size << 2) | c_idx;
      // The factors depend on size and component, packed as a key (log2_size 3, c_idx 2 gives 14),
      // and are rebuilt just when the key changes.
      if (s.factors_key != key) {
        build_scaling_factors(*lists, c_idx, log2_size, s.factors.data());
        s.factors_key = key;
      }
      dequantize_with_factors(coeffs, n2, p, s.factors.data(), n2);
    }
    if (transform_skip)
      transform_skip_4x4(coeffs, residual, bd);
    else
      inverse_transform(coeffs, residual, log2_size, c_idx, bd);
  }
  // Clears just the written positions, which restores the zeroed buffer the next block relies on.
  for (int k = 0; k < count; ++k) coeffs[s.coefficient_positions[k]] = 0;
  reconstruct_residual(residual, x0, y0, log2_size, c_idx, bd, picture);
}

}  // namespace

int decode_last_sig_coeff_prefix(CabacDecoder& e, int log2_size, int c_idx, int axis) {
  const int base = axis == 0 ? kCtxLastSigCoeffXPrefix : kCtxLastSigCoeffYPrefix;
  int offset, shift;
  if (c_idx == 0) {
    // An 8x8 luma block gets offset 3 and shift 1, so its prefix bins 0..4 use contexts 3, 3, 4,
    // 4, 5.
    offset = 3 * (log2_size - 2) + ((log2_size - 1) >> 2);
    shift = (log2_size + 1) >> 2;
  } else {
    offset = 15;
    shift = log2_size - 2;
  }
  const int c_max = 2 * log2_size - 1;
  int p = 0;
  while (p < c_max && e.decode_decision(base + offset + (p >> shift))) ++p;
  return p;
}

HevcResult<void> decode_residual_block(SliceDecodingState& s, std::uint32_t x0, std::uint32_t y0, int log2_size,
                                       int c_idx, int scan_idx, DecodedPicture& picture) {
  assert(log2_size >= 2 && log2_size <= 5);
  CabacDecoder& e = s.engine;
  const Pps& pps = *s.pps;
  // Short-circuiting matters: the flag is read from the stream just when the three conditions
  // before it hold.
  const bool transform_skip = log2_size == 2 && pps.transform_skip_enabled_flag && !s.cu_transquant_bypass_flag &&
                              e.decode_decision(kCtxTransformSkipFlag + (c_idx ? 1 : 0));
  const LastPosition last = decode_last_position(e, log2_size, c_idx, scan_idx);

  const auto& scans = scan_orders();
  const int log2_sb = log2_size - 2;  // sub-blocks per side, log2
  const ScanOrder& sb_scan = scans[log2_sb][scan_idx];
  const ScanOrder& pos_scan = scans[2][scan_idx];
  const int n = 1 << log2_size;
  // In a 16x16 block with the diagonal scan, last (5, 2) lies in sub-block (1, 0), index 2, at
  // inner position (1, 2), index 7.
  const int last_sb = sb_scan.index[(last.y >> 2) * 8 + (last.x >> 2)];
  const int last_pos = pos_scan.index[(last.y & 3) * 8 + (last.x & 3)];

  std::uint64_t coded = 0;  // bit yS * 8 + xS
  auto csbf = [&](int xs, int ys) -> int {
    return (xs < (1 << log2_sb) && ys < (1 << log2_sb)) ? static_cast<int>((coded >> (ys * 8 + xs)) & 1) : 0;
  };
  const int chroma_sig = c_idx ? 27 : 0;
  const int g1_base = kCtxCoeffAbsLevelGreater1 + (c_idx ? 16 : 0);
  const int g2_base = kCtxCoeffAbsLevelGreater2 + (c_idx ? 4 : 0);
  const bool hiding_allowed = pps.sign_data_hiding_enabled_flag && !s.cu_transquant_bypass_flag;
  std::int16_t* coeffs = s.coefficients.data();
  std::uint16_t* list = s.coefficient_positions.data();
  int count = 0;
  int c1 = 1;  // greater1 context carried from the previous sub-block with greater1 flags

  for (int i = last_sb; i >= 0; --i) {
    const int xs = sb_scan.order[i].x, ys = sb_scan.order[i].y;
    bool infer_dc = false;
    // The last and the first sub-block carry no coded flag; both count as coded.
    if (i < last_sb && i > 0) {
      const int inc = std::min(1, csbf(xs + 1, ys) + csbf(xs, ys + 1));
      if (!e.decode_decision(kCtxCodedSubBlockFlag + (c_idx ? 2 : 0) + inc)) continue;
      infer_dc = true;
    }
    coded |= std::uint64_t{1} << (ys * 8 + xs);
    const int prev_csbf = csbf(xs + 1, ys) | (csbf(xs, ys + 1) << 1);

    // Significance, from the highest scan position down; scan positions of the listed levels.
    std::uint8_t scan_pos[16];
    int listed = 0;
    const int first_list = count;
    int start = 15;
    if (i == last_sb) {
      start = last_pos - 1;
      scan_pos[listed++] = static_cast<std::uint8_t>(last_pos);
      list[count++] = static_cast<std::uint16_t>(last.y * n + last.x);
    }
    for (int p = start; p >= 0; --p) {
      const int xC = (xs << 2) + pos_scan.order[p].x, yC = (ys << 2) + pos_scan.order[p].y;
      bool sig;
      // A sub-block flagged as coded whose positions 15 to 1 are all insignificant must have
      // position 0 significant, so no bin is read.
      if (p == 0 && infer_dc) {
        sig = true;
      } else {
        const int ctx = log2_size == 2 ? kSigCtxIdxMap4x4[(yC << 2) + xC]
                                       : sig_ctx(xC, yC, prev_csbf, log2_size, c_idx, scan_idx);
        sig = e.decode_decision(kCtxSigCoeffFlag + chroma_sig + ctx);
        if (sig) infer_dc = false;
      }
      if (sig) {
        scan_pos[listed++] = static_cast<std::uint8_t>(p);
        list[count++] = static_cast<std::uint16_t>(yC * n + xC);
      }
    }
    if (listed == 0) continue;

    // Greater-than-1 and greater-than-2 flags.
    int ctx_set = (i == 0 || c_idx > 0) ? 0 : 2;
    // c1 is 0 here when the previous sub-block with levels had a greater-than-1 flag set.
    if (c1 == 0) ++ctx_set;
    c1 = 1;
    std::int32_t level[16];
    int first_g1 = -1;
    const int g1_count = std::min(listed, 8);
    for (int k = 0; k < listed; ++k) level[k] = 1;
    for (int k = 0; k < g1_count; ++k) {
      // c1 climbs 1, 2, 3 while the flags are 0 and sticks at 0 after the first 1.
      if (e.decode_decision(g1_base + 4 * ctx_set + c1)) {
        level[k] = 2;
        c1 = 0;
        if (first_g1 < 0) first_g1 = k;
      } else if (c1 > 0 && c1 < 3) {
        ++c1;
      }
    }
    if (first_g1 >= 0 && e.decode_decision(g2_base + ctx_set)) level[first_g1] = 3;

    // The first and last listed positions must lie more than 3 apart in scan order; then the sign
    // of the last listed level is omitted and taken from the parity of the sum.
    const bool sign_hidden = hiding_allowed && scan_pos[0] - scan_pos[listed - 1] > 3;
    const int sign_count = listed - (sign_hidden ? 1 : 0);
    const std::uint32_t signs = e.decode_bypass_bits(sign_count);  // first level in the top bit

    int rice = 0;
    std::int32_t sum = 0;
    for (int k = 0; k < listed; ++k) {
      // The highest level the flags can express at this index; just a level that reached it has a
      // remainder in the stream.
      const int threshold = k < 8 ? (k == first_g1 ? 3 : 2) : 1;
      if (level[k] == threshold) {
        std::int32_t value;
        if (!decode_level_remaining(e, rice, value))
          return std::unexpected(HevcError::invalid_bitstream("coeff_abs_level_remaining out of range"));
        // With rice 0 a level of 4 exceeds 3 and raises it to 1; the next rise needs a level above
        // 6. It stops at 4.
        if (level[k] + value > (3 << rice)) rice = std::min(rice + 1, 4);
        level[k] = std::min<std::int32_t>(level[k] + value, 32767);
      }
      sum += level[k];
    }
    for (int k = 0; k < listed; ++k) {
      std::int32_t v = level[k];
      if (k < sign_count) {
        if ((signs >> (sign_count - 1 - k)) & 1) v = -v;
      } else if (sum & 1) {
        // Levels 3, 1, 1 sum to 5, which is odd, so the last becomes -1.
        v = -v;
      }
      coeffs[list[first_list + k]] = static_cast<std::int16_t>(v);
    }
  }
  reconstruct_block(s, x0, y0, log2_size, c_idx, transform_skip, count, picture);
  return {};
}

}  // namespace avno::hevc
