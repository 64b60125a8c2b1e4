// The AVX2 kernels of the residual path. This file alone is built with the AVX2 instruction set;
// nothing here runs unless simd_available() says the processor and the OS allow it. Each kernel
// gives exactly the portable kernel's result: 16-bit by 16-bit multiply-adds into 32-bit sums
// (no sum can overflow with matrix entries of at most 90), and saturating narrowing in place of
// the portable clamps.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cassert>

#include "heic-decoder/hevc/transform_kernels.h"
#include "heic-decoder/hevc/transform_tables.h"

namespace avno::hevc {
#if defined(__x86_64__)
namespace {

// Two 16-bit coefficients in one 32-bit lane, for a multiply-add over interleaved rows (a, b).
int pair(int a, int b) { return static_cast<int>((static_cast<unsigned>(b) << 16) | (static_cast<unsigned>(a) & 0xFFFFu)); }

// 16 columns (one row per 256-bit register) or 8 columns (128-bit) of one transform pass.
struct V256 {
  using T = __m256i;
  static constexpr int kColumns = 16;
  static T load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::int16_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static T lo(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T hi(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  static T madd(T a, int c) { return _mm256_madd_epi16(a, _mm256_set1_epi32(c)); }
  static T add(T a, T b) { return _mm256_add_epi32(a, b); }
  static T sub(T a, T b) { return _mm256_sub_epi32(a, b); }
  static T zero() { return _mm256_setzero_si256(); }
  static T set1(int v) { return _mm256_set1_epi32(v); }
  static T sra(T a, __m128i s) { return _mm256_sra_epi32(a, s); }
  static T packs(T a, T b) { return _mm256_packs_epi32(a, b); }
};
struct V128 {
  using T = __m128i;
  static constexpr int kColumns = 8;
  static T load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::int16_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static T lo(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T hi(T a, T b) { return _mm_unpackhi_epi16(a, b); }
  static T madd(T a, int c) { return _mm_madd_epi16(a, _mm_set1_epi32(c)); }
  static T add(T a, T b) { return _mm_add_epi32(a, b); }
  static T sub(T a, T b) { return _mm_sub_epi32(a, b); }
  static T zero() { return _mm_setzero_si128(); }
  static T set1(int v) { return _mm_set1_epi32(v); }
  static T sra(T a, __m128i s) { return _mm_sra_epi32(a, s); }
  static T packs(T a, T b) { return _mm_packs_epi32(a, b); }
};

// One N-point inverse DCT pass down V::kColumns columns: out row k = sum_j M[j][k] * in row j,
// then rounding, shift and saturation. Even-odd split: rows of odd frequency change sign between
// output k and N - 1 - k, even ones do not. Unpacking and packing both work per 128-bit lane, so
// the packed result comes back in natural column order.
template <class V, int N>
void idct_columns(const std::int16_t* in, std::size_t in_stride, std::int16_t* out, std::size_t out_stride,
                  std::int32_t rounding, int shift) {
  constexpr int kStep = 32 / N;
  constexpr int Q = N / 4;
  typename V::T ev_lo[Q], ev_hi[Q], od_lo[Q], od_hi[Q];
  for (int q = 0; q < Q; ++q) {
    const auto r0 = V::load(in + (4 * q) * in_stride), r2 = V::load(in + (4 * q + 2) * in_stride);
    const auto r1 = V::load(in + (4 * q + 1) * in_stride), r3 = V::load(in + (4 * q + 3) * in_stride);
    ev_lo[q] = V::lo(r0, r2);
    ev_hi[q] = V::hi(r0, r2);
    od_lo[q] = V::lo(r1, r3);
    od_hi[q] = V::hi(r1, r3);
  }
  const auto round = V::set1(rounding);
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int k = 0; k < N / 2; ++k) {
    auto e_lo = V::zero(), e_hi = V::zero(), o_lo = V::zero(), o_hi = V::zero();
    for (int q = 0; q < Q; ++q) {
      const int ce = pair(kDctMatrix[(4 * q) * kStep][k], kDctMatrix[(4 * q + 2) * kStep][k]);
      const int co = pair(kDctMatrix[(4 * q + 1) * kStep][k], kDctMatrix[(4 * q + 3) * kStep][k]);
      e_lo = V::add(e_lo, V::madd(ev_lo[q], ce));
      e_hi = V::add(e_hi, V::madd(ev_hi[q], ce));
      o_lo = V::add(o_lo, V::madd(od_lo[q], co));
      o_hi = V::add(o_hi, V::madd(od_hi[q], co));
    }
    e_lo = V::add(e_lo, round);
    e_hi = V::add(e_hi, round);
    V::store(out + k * out_stride, V::packs(V::sra(V::add(e_lo, o_lo), count), V::sra(V::add(e_hi, o_hi), count)));
    V::store(out + (N - 1 - k) * out_stride,
             V::packs(V::sra(V::sub(e_lo, o_lo), count), V::sra(V::sub(e_hi, o_hi), count)));
  }
}

// 8x8 transpose of 16-bit values: interleaving of 16-, 32- and 64-bit elements.
void transpose_8x8_i16(const std::int16_t* in, std::size_t in_stride, std::int16_t* out, std::size_t out_stride) {
  __m128i a[8], t[8], u[8];
  for (int i = 0; i < 8; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * in_stride));
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    t[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  u[0] = _mm_unpacklo_epi32(t[0], t[2]);
  u[1] = _mm_unpackhi_epi32(t[0], t[2]);
  u[2] = _mm_unpacklo_epi32(t[1], t[3]);
  u[3] = _mm_unpackhi_epi32(t[1], t[3]);
  u[4] = _mm_unpacklo_epi32(t[4], t[6]);
  u[5] = _mm_unpackhi_epi32(t[4], t[6]);
  u[6] = _mm_unpacklo_epi32(t[5], t[7]);
  u[7] = _mm_unpackhi_epi32(t[5], t[7]);
  for (int i = 0; i < 4; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * i) * out_stride), _mm_unpacklo_epi64(u[i], u[i + 4]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * i + 1) * out_stride), _mm_unpackhi_epi64(u[i], u[i + 4]));
  }
}

// An N x N transpose made of 8x8 ones: block (a, b) goes to block (b, a).
template <int N>
void transpose(const std::int16_t* in, std::int16_t* out) {
  for (int a = 0; a < N / 8; ++a)
    for (int b = 0; b < N / 8; ++b) transpose_8x8_i16(in + a * 8 * N + b * 8, N, out + b * 8 * N + a * 8, N);
}

// Columns, transpose, columns again (the row pass), transpose back.
template <class V, int N>
void inverse_dct(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth) {
  assert(bit_depth >= 8 && bit_depth <= 16);
  alignas(32) std::int16_t a[N * N];
  alignas(32) std::int16_t b[N * N];
  const int shift = 20 - bit_depth;
  for (int g = 0; g < N; g += V::kColumns) idct_columns<V, N>(in + g, N, a + g, N, 64, 7);
  transpose<N>(a, b);
  for (int g = 0; g < N; g += V::kColumns) idct_columns<V, N>(b + g, N, a + g, N, 1 << (shift - 1), shift);
  transpose<N>(a, out);
}

// One 4-point DST pass: four rows of four values (rows 0 and 1 interleaved in r01, 2 and 3 in
// r23) to the 32-bit sums of output rows 0..3, rounded and shifted.
void dst4_pass(__m128i r01, __m128i r23, std::int32_t rounding, int shift, __m128i& out01, __m128i& out23) {
  const __m128i round = _mm_set1_epi32(rounding);
  const __m128i count = _mm_cvtsi32_si128(shift);
  __m128i s[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(r01, _mm_set1_epi32(pair(kDstMatrix[0][k], kDstMatrix[1][k]))),
                                      _mm_madd_epi16(r23, _mm_set1_epi32(pair(kDstMatrix[2][k], kDstMatrix[3][k]))));
    s[k] = _mm_sra_epi32(_mm_add_epi32(sum, round), count);
  }
  out01 = _mm_packs_epi32(s[0], s[1]);
  out23 = _mm_packs_epi32(s[2], s[3]);
}

// Rows 0,1 in a and 2,3 in b (four values each) to columns 0,1 and 2,3.
void transpose_4x4_i16(__m128i a, __m128i b, __m128i& c01, __m128i& c23) {
  const __m128i t0 = _mm_unpacklo_epi16(a, b);
  const __m128i t1 = _mm_unpackhi_epi16(a, b);
  c01 = _mm_unpacklo_epi16(t0, t1);
  c23 = _mm_unpackhi_epi16(t0, t1);
}

void inverse_dst_4x4(const std::int16_t* in, std::int16_t* out, std::uint8_t bit_depth) {
  assert(bit_depth >= 8 && bit_depth <= 16);
  const auto row = [in](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * i)); };
  __m128i g01, g23, c01, c23, o01, o23;
  dst4_pass(_mm_unpacklo_epi16(row(0), row(1)), _mm_unpacklo_epi16(row(2), row(3)), 64, 7, g01, g23);
  transpose_4x4_i16(g01, g23, c01, c23);  // the row pass runs as a column pass on the transpose
  const int shift = 20 - bit_depth;
  dst4_pass(_mm_unpacklo_epi16(c01, _mm_srli_si128(c01, 8)), _mm_unpacklo_epi16(c23, _mm_srli_si128(c23, 8)),
            1 << (shift - 1), shift, o01, o23);
  transpose_4x4_i16(o01, o23, c01, c23);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c01);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), c23);
}

void inverse_dct_8x8(const std::int16_t* in, std::int16_t* out, std::uint8_t bd) { inverse_dct<V128, 8>(in, out, bd); }
void inverse_dct_16x16(const std::int16_t* in, std::int16_t* out, std::uint8_t bd) { inverse_dct<V256, 16>(in, out, bd); }
void inverse_dct_32x32(const std::int16_t* in, std::int16_t* out, std::uint8_t bd) { inverse_dct<V256, 32>(in, out, bd); }

void dequantize_flat(std::int16_t* c, std::size_t count, std::int32_t scale, unsigned shift, std::int32_t offset) {
  assert(scale >= 0 && scale < 32768 && shift >= 1 && shift < 32);
  const __m256i vs = _mm256_set1_epi32(scale), vo = _mm256_set1_epi32(offset);
  const __m128i n = _mm_cvtsi32_si128(static_cast<int>(shift));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
    const __m256i a = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
    const __m256i b = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
    const __m256i ra = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, vs), vo), n);
    const __m256i rb = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b, vs), vo), n);
    // packs interleaves 64-bit quarters per lane; the permute restores coefficient order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i), _mm256_permute4x64_epi64(_mm256_packs_epi32(ra, rb), 0xD8));
  }
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i)));
    const __m128i r = _mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(a, _mm_set1_epi32(scale)), _mm_set1_epi32(offset)), n);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + i), _mm_packs_epi32(r, r));
  }
  for (; i < count; ++i) {
    const std::int32_t v = (offset + scale * c[i]) >> shift;
    c[i] = static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
}

void add_residual(std::uint16_t* plane, std::size_t plane_len, std::uint32_t stride, std::uint32_t x, std::uint32_t y,
                  const std::int16_t* residual, unsigned n, std::uint32_t max_value) {
  assert((std::uint64_t{y} + n - 1) * stride + x + n <= plane_len && x + n <= stride);
  (void)plane_len;
  const auto max = static_cast<std::int32_t>(max_value);
  for (unsigned i = 0; i < n; ++i) {
    std::uint16_t* row = plane + (std::size_t{y} + i) * stride + x;
    const std::int16_t* res = residual + i * n;
    unsigned j = 0;
    if (n % 16 == 0) {
      const __m256i hi = _mm256_set1_epi32(max), zero = _mm256_setzero_si256();
      for (; j < n; j += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(res + j));
        const __m256i a = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(s)),
                                           _mm256_cvtepi16_epi32(_mm256_castsi256_si128(r)));
        const __m256i b = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(s, 1)),
                                           _mm256_cvtepi16_epi32(_mm256_extracti128_si256(r, 1)));
        const __m256i ca = _mm256_min_epi32(_mm256_max_epi32(a, zero), hi);
        const __m256i cb = _mm256_min_epi32(_mm256_max_epi32(b, zero), hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + j), _mm256_permute4x64_epi64(_mm256_packus_epi32(ca, cb), 0xD8));
      }
    }
    const __m128i hi4 = _mm_set1_epi32(max), zero4 = _mm_setzero_si128();
    for (; j + 4 <= n; j += 4) {
      const __m128i s = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)));
      const __m128i r = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(res + j)));
      const __m128i c = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(s, r), zero4), hi4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + j), _mm_packus_epi32(c, c));
    }
    for (; j < n; ++j) {
      const std::int32_t v = row[j] + res[j];
      row[j] = static_cast<std::uint16_t>(v < 0 ? 0 : v > max ? max : v);
    }
  }
}

const ResidualKernels kAvx2 = {
    dequantize_flat, inverse_dst_4x4, inverse_dct_8x8, inverse_dct_16x16, inverse_dct_32x32, add_residual, "avx2",
};

}  // namespace

const ResidualKernels* avx2_kernels() { return &kAvx2; }
#else
const ResidualKernels* avx2_kernels() { return nullptr; }
#endif

}  // namespace avno::hevc
