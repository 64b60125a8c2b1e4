// Built with -mavx512f -mavx512bw and no fused multiply-add; runs only where the CPU has them.
#include <immintrin.h>

#include "assistant/retrieval/score_kernel.h"
#include "assistant/retrieval/score_kernel_transpose.h"

namespace avno::retrieval::kernels {
namespace {

// One 16-byte column chunk of 16 rows into `acc`, components in ascending order.
inline __m512 add_chunk(__m512 acc, const std::int8_t* rows, std::size_t dim, const float* q) {
  __m128i top[8], bottom[8];
  transpose_8x16(rows, dim, top);
  transpose_8x16(rows + 8 * dim, dim, bottom);
  for (int k = 0; k < 8; ++k) {
    // Joins the low halves, byte 2k of rows 0-7 and of rows 8-15, so that lane j belongs to row j.
    const __m512 even = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_unpacklo_epi64(top[k], bottom[k])));
    acc = _mm512_add_ps(acc, _mm512_mul_ps(even, _mm512_set1_ps(q[2 * k])));
    const __m512 odd = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_unpackhi_epi64(top[k], bottom[k])));
    // Must stay a separate addition after the even one: adding both products together first would
    // round differently from the reference.
    acc = _mm512_add_ps(acc, _mm512_mul_ps(odd, _mm512_set1_ps(q[2 * k + 1])));
  }
  return acc;
}

}  // namespace

void score_rows_avx512(const std::int8_t* rows, std::size_t n_rows, std::size_t dim, const float* query,
                       float scale, float* out) {
  // Each chunk reads 16 bytes of a row, so a dim such as 20 would run past the row's end.
  if (dim % 16 != 0) return score_rows_reference(rows, n_rows, dim, query, scale, out);
  const __m512 divisor = _mm512_set1_ps(scale);
  std::size_t r = 0;
  for (; r + 32 <= n_rows; r += 32) {
    const std::int8_t* base = rows + r * dim;
    __m512 acc0 = _mm512_set1_ps(-0.0f), acc1 = _mm512_set1_ps(-0.0f);
    for (std::size_t i = 0; i < dim; i += 16) {
      acc0 = add_chunk(acc0, base + i, dim, query + i);
      // The second accumulator takes rows 16-31 of the block; the two never mix, so each row keeps
      // its own order of additions.
      acc1 = add_chunk(acc1, base + 16 * dim + i, dim, query + i);
    }
    _mm512_storeu_ps(out + r, _mm512_div_ps(acc0, divisor));
    _mm512_storeu_ps(out + r + 16, _mm512_div_ps(acc1, divisor));
  }
  for (; r + 16 <= n_rows; r += 16) {
    __m512 acc = _mm512_set1_ps(-0.0f);
    for (std::size_t i = 0; i < dim; i += 16) acc = add_chunk(acc, rows + r * dim + i, dim, query + i);
    _mm512_storeu_ps(out + r, _mm512_div_ps(acc, divisor));
  }
  // Fewer than 16 rows remain. Of 60 rows, 32 and then 16 are scored above, the AVX2 kernel takes
  // 8, and the reference the last 4.
  score_rows_avx2(rows + r * dim, n_rows - r, dim, query, scale, out + r);
}

}  // namespace avno::retrieval::kernels
