#pragma once
// Shared by the SIMD scoring kernels, compiled into each with its own instruction set: turns 8
// rows × 16 bytes into 8 registers, register k holding byte 2k of the 8 rows in its low half and
// byte 2k + 1 in its high half.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace avno::retrieval::kernels {

static inline void transpose_8x16(const std::int8_t* rows, std::size_t dim, __m128i out[8]) {
  __m128i r[8];
  for (int j = 0; j < 8; ++j) r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + j * dim));
  __m128i a[8], b[8];
  for (int j = 0; j < 4; ++j) {
    a[2 * j] = _mm_unpacklo_epi8(r[2 * j], r[2 * j + 1]);
    a[2 * j + 1] = _mm_unpackhi_epi8(r[2 * j], r[2 * j + 1]);
  }
  // b[0..3]: rows 0-3, bytes 0-3 / 4-7 / 8-11 / 12-15; b[4..7]: rows 4-7 likewise.
  for (int h = 0; h < 2; ++h) {
    b[4 * h + 0] = _mm_unpacklo_epi16(a[4 * h + 0], a[4 * h + 2]);
    b[4 * h + 1] = _mm_unpackhi_epi16(a[4 * h + 0], a[4 * h + 2]);
    b[4 * h + 2] = _mm_unpacklo_epi16(a[4 * h + 1], a[4 * h + 3]);
    b[4 * h + 3] = _mm_unpackhi_epi16(a[4 * h + 1], a[4 * h + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = _mm_unpacklo_epi32(b[k], b[k + 4]);
    out[2 * k + 1] = _mm_unpackhi_epi32(b[k], b[k + 4]);
  }
}

}  // namespace avno::retrieval::kernels
