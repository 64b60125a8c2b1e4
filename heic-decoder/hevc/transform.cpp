/*
 * Turns one block's coefficients into its residual. inverse_transform picks a routine by block
 * size and component; the routines then forward to the kernel table that active_kernels() returns
 * for that call, except the 4x4 DCT, which goes straight to the portable code.
 */
#include "heic-decoder/hevc/transform.h"

#include <algorithm>
#include <cassert>

#include "heic-decoder/hevc/transform_kernels.h"

namespace avno::hevc {

void inverse_dst_4x4(const std::int16_t* c, std::int16_t* r, std::uint8_t bd) { active_kernels().inverse_dst_4x4(c, r, bd); }
void inverse_dct_4x4(const std::int16_t* c, std::int16_t* r, std::uint8_t bd) { inverse_dct_4x4_portable(c, r, bd); }
void inverse_dct_8x8(const std::int16_t* c, std::int16_t* r, std::uint8_t bd) { active_kernels().inverse_dct_8x8(c, r, bd); }
void inverse_dct_16x16(const std::int16_t* c, std::int16_t* r, std::uint8_t bd) { active_kernels().inverse_dct_16x16(c, r, bd); }
void inverse_dct_32x32(const std::int16_t* c, std::int16_t* r, std::uint8_t bd) { active_kernels().inverse_dct_32x32(c, r, bd); }

void inverse_transform(const std::int16_t* c, std::int16_t* r, int log2_size, int c_idx, std::uint8_t bd) {
  switch (log2_size) {
    case 2: return c_idx == 0 ? inverse_dst_4x4(c, r, bd) : inverse_dct_4x4(c, r, bd);
    case 3: return inverse_dct_8x8(c, r, bd);
    case 4: return inverse_dct_16x16(c, r, bd);
    default: assert(log2_size == 5); return inverse_dct_32x32(c, r, bd);
  }
}

void transform_skip_4x4(const std::int16_t* c, std::int16_t* r, std::uint8_t bd) {
  // At bit depth 8 the shift is 12 and the rounding term 2048, so a coefficient of 100 gives
  // (12800 + 2048) >> 12 = 3.
  const int shift = 20 - bd;
  const std::int32_t round = 1 << (shift - 1);
  for (int i = 0; i < 16; ++i) r[i] = static_cast<std::int16_t>(std::clamp((c[i] * 128 + round) >> shift, -32768, 32767));
}

void transquant_bypass(const std::int16_t* c, std::int16_t* r, int log2_size) {
  // A log2_size of 3 copies 64 values. std::copy requires that r does not point into the source
  // range.
  std::copy(c, c + (1 << (2 * log2_size)), r);
}

}  // namespace avno::hevc
