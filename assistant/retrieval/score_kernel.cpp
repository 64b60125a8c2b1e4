/*
 * Holds the portable scoring loop and chooses the kernel for the process. Candidates are listed
 * from narrowest to widest, and the choice relies on that order.
 */
#include "assistant/retrieval/score_kernel.h"

#include <cstdlib>
#include <string>

namespace avno::retrieval {

namespace kernels {

void score_rows_reference(const std::int8_t* rows, std::size_t n_rows, std::size_t dim, const float* query,
                          float scale, float* out) {
  for (std::size_t r = 0; r < n_rows; ++r) {
    const std::int8_t* row = rows + r * dim;
    // Negative zero leaves every addend unchanged; starting from +0.0f would turn a sum of
    // negative zeros positive.
    float sum = -0.0f;
    for (std::size_t i = 0; i < dim; ++i) sum = sum + static_cast<float>(row[i]) * query[i];
    out[r] = sum / scale;
  }
}

}  // namespace kernels

ScoreKernel reference_score_kernel() { return {"reference", kernels::score_rows_reference}; }

std::vector<ScoreKernel> available_score_kernels() {
  std::vector<ScoreKernel> out{reference_score_kernel()};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) out.push_back({"avx2", kernels::score_rows_avx2});
  // Both features are required, as the kernel's file is built with both.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    out.push_back({"avx512", kernels::score_rows_avx512});
  }
  return out;
}

const ScoreKernel& active_score_kernel() {
  static const ScoreKernel chosen = [] {
    const char* forced = std::getenv("AVNO_SCORE_KERNEL");
    const std::vector<ScoreKernel> all = available_score_kernels();
    if (forced) {
      for (const ScoreKernel& k : all) {
        if (k.name == forced) return k;
      }
    }
    // A forced name that is not in the list also ends here. The list always holds the reference,
    // so back() is valid.
    return all.back();
  }();
  return chosen;
}

}  // namespace avno::retrieval
