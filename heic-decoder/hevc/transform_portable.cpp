// The portable reference kernels: plain C++ whose results define those of every fast form.

#include <algorithm>
#include <cassert>

#include "heic-decoder/hevc/simd_support.h"
#include "heic-decoder/hevc/transform_kernels.h"
#include "heic-decoder/hevc/transform_tables.h"

namespace avno::hevc {
namespace {

std::int16_t sat16(std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

// Works in place. A scale below 32768 keeps its product with a 16-bit coefficient within 2^30,
// leaving headroom for the offset. With scale 40, offset 8 and shift 4, a coefficient of 3 becomes
// 128 >> 4 = 8.
void dequantize_flat(std::int16_t* c, std::size_t count, std::int32_t scale, unsigned shift, std::int32_t offset) {
  assert(scale >= 0 && scale < 32768 && shift >= 1 && shift < 32);
  for (std::size_t i = 0; i < count; ++i) c[i] = sat16((offset + scale * c[i]) >> shift);
}

// The n-point matrix entry of frequency j at sample i.
template <int N>
int coef(int j, int i) {
  // Smaller DCTs are sampled from the 32-point matrix: N = 8 takes every fourth row and its first
  // 8 columns.
  if constexpr (N == 0) return kDstMatrix[j][i];  // N == 0 selects the DST
  else return kDctMatrix[j * (32 / N)][i];
}

// Columns go into mid first, then rows into out. Nothing is written to out until all of in has
// been read, so both may be the same buffer. An 8x8 block at bit depth 8 with only in[0] = 64
// gives (4096 + 64) >> 7 = 32 down the first column, then (2048 + 2048) >> 12 = 1 everywhere.
template <int N, int Size = (N == 0 ? 4 : N)>
void inverse_transform(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth) {
  assert(bit_depth >= 8 && bit_depth <= 16);
  std::int32_t mid[Size * Size];
  for (int x = 0; x < Size; ++x)
    for (int y = 0; y < Size; ++y) {
      std::int32_t sum = 0;
      for (int j = 0; j < Size; ++j) sum += coef<N>(j, y) * in[j * Size + x];
      // Clamping to 16 bits here also keeps the sums of the second pass within 32 bits.
      mid[y * Size + x] = std::clamp((sum + 64) >> 7, -32768, 32767);
    }
  const int shift = 20 - bit_depth;
  const std::int32_t round = 1 << (shift - 1);
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x) {
      std::int32_t sum = 0;
      for (int j = 0; j < Size; ++j) sum += coef<N>(j, x) * mid[y * Size + j];
      out[y * Size + x] = sat16((sum + round) >> shift);
    }
}

void add_residual(std::uint16_t* plane, std::size_t plane_len, std::uint32_t stride, std::uint32_t x, std::uint32_t y,
                  const std::int16_t* residual, unsigned n, std::uint32_t max_value) {
  assert((std::uint64_t{y} + n - 1) * stride + x + n <= plane_len && x + n <= stride);
  (void)plane_len;
  const auto max = static_cast<std::int32_t>(max_value);
  for (unsigned i = 0; i < n; ++i) {
    std::uint16_t* row = plane + (std::size_t{y} + i) * stride + x;
    for (unsigned j = 0; j < n; ++j) row[j] = static_cast<std::uint16_t>(std::clamp(row[j] + residual[i * n + j], 0, max));
  }
}

// The order must follow the struct's members; the four transforms share one signature, so a swap
// would still compile.
const ResidualKernels kPortable = {
    dequantize_flat,         inverse_transform<0>,  inverse_transform<8>,
    inverse_transform<16>,   inverse_transform<32>, add_residual,
    "portable",
};

}  // namespace

void inverse_dct_4x4_portable(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth) {
  inverse_transform<4>(in, out, bit_depth);
}

const ResidualKernels& portable_kernels() { return kPortable; }

const ResidualKernels& active_kernels() {
  const ResidualKernels* fast = avx2_kernels();
  // The null test comes first because a build without AVX2 kernels has no table to dereference.
  return fast && simd_available() ? *fast : kPortable;
}

}  // namespace avno::hevc
