// Built with -mavx2 and no fused multiply-add; runs only where the CPU has AVX2.
#include <immintrin.h>

#include "assistant/retrieval/score_kernel.h"
#include "assistant/retrieval/score_kernel_transpose.h"

namespace avno::retrieval::kernels {
namespace {

// One 16-byte column chunk of 8 rows into `acc`, components in ascending order.
inline __m256 add_chunk(__m256 acc, const std::int8_t* rows, std::size_t dim, const float* q) {
  __m128i c[8];
  transpose_8x16(rows, dim, c);
  for (int k = 0; k < 8; ++k) {
    const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(c[k]));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(lo, _mm256_set1_ps(q[2 * k])));
    const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_unpackhi_epi64(c[k], c[k])));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(hi, _mm256_set1_ps(q[2 * k + 1])));
  }
  return acc;
}

}  // namespace

void score_rows_avx2(const std::int8_t* rows, std::size_t n_rows, std::size_t dim, const float* query,
                     float scale, float* out) {
  if (dim % 16 != 0) return score_rows_reference(rows, n_rows, dim, query, scale, out);
  const __m256 divisor = _mm256_set1_ps(scale);
  std::size_t r = 0;
  // Two independent 8-row accumulators hide the latency of the ordered additions.
  for (; r + 16 <= n_rows; r += 16) {
    const std::int8_t* base = rows + r * dim;
    __m256 acc0 = _mm256_set1_ps(-0.0f), acc1 = _mm256_set1_ps(-0.0f);
    for (std::size_t i = 0; i < dim; i += 16) {
      acc0 = add_chunk(acc0, base + i, dim, query + i);
      acc1 = add_chunk(acc1, base + 8 * dim + i, dim, query + i);
    }
    _mm256_storeu_ps(out + r, _mm256_div_ps(acc0, divisor));
    _mm256_storeu_ps(out + r + 8, _mm256_div_ps(acc1, divisor));
  }
  for (; r + 8 <= n_rows; r += 8) {
    __m256 acc = _mm256_set1_ps(-0.0f);
    for (std::size_t i = 0; i < dim; i += 16) acc = add_chunk(acc, rows + r * dim + i, dim, query + i);
    _mm256_storeu_ps(out + r, _mm256_div_ps(acc, divisor));
  }
  score_rows_reference(rows + r * dim, n_rows - r, dim, query, scale, out + r);
}

}  // namespace avno::retrieval::kernels
