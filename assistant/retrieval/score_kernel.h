#pragma once
// The scoring kernel of pack search: one int8 row against a float query, summed in a fixed
// order so that every build and every CPU gives the same bits:
//   s = -0.0f; for i in 0..dim-1: s = s + float(row[i]) * query[i]   (32-bit, no fused ops)
//   score = s / scale
// Wider kernels score many rows at once, one lane per row, and are tested against the reference
// bit for bit. The table is filled once, by what the CPU offers; AVNO_SCORE_KERNEL=reference
// forces the portable one.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace avno::retrieval {

// Scores `n_rows` consecutive rows of `dim` bytes at `rows` into `out`.
// Preconditions: `query` holds `dim` floats; `out` holds `n_rows` floats.
using ScoreRowsFn = void (*)(const std::int8_t* rows, std::size_t n_rows, std::size_t dim, const float* query,
                             float scale, float* out);

struct ScoreKernel {
  std::string_view name;  // "reference", "avx2", "avx512"
  ScoreRowsFn score_rows = nullptr;
};

ScoreKernel reference_score_kernel();
// Every kernel this CPU can run, the reference first.
std::vector<ScoreKernel> available_score_kernels();
// The widest available kernel (or the reference when forced); chosen once per process.
const ScoreKernel& active_score_kernel();

namespace kernels {
void score_rows_reference(const std::int8_t*, std::size_t, std::size_t, const float*, float, float*);
void score_rows_avx2(const std::int8_t*, std::size_t, std::size_t, const float*, float, float*);
void score_rows_avx512(const std::int8_t*, std::size_t, std::size_t, const float*, float, float*);
}  // namespace kernels

}  // namespace avno::retrieval
