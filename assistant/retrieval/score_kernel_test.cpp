/*
 * Runs each kernel the processor offers on the same data as the reference and compares the results
 * by bits, then checks two sums whose exact value is known. Kernels the processor lacks are not
 * covered by a run.
 */
#include "assistant/retrieval/score_kernel.h"

#include <bit>
#include <cmath>
#include <random>
#include <span>

#include <gtest/gtest.h>

namespace avno::retrieval {
namespace {

// Every kernel must give the reference's bits, for every row count and for queries whose
// rounding makes the summation order visible.
TEST(ScoreKernel, EverySimdPathMatchesTheReferenceBitForBit) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(-128, 127);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  const auto kernels = available_score_kernels();
  ASSERT_EQ(kernels.front().name, "reference");
  if (kernels.size() == 1) GTEST_SKIP() << "this processor has no kernel but the reference to compare with it";
  // 20 is not a multiple of 16 and takes the wide kernels' fallback to the reference.
  for (std::size_t dim : {16u, 48u, 512u, 20u}) {
    // The counts lie on and around the block sizes 8, 16 and 32, so full blocks and leftovers both
    // occur.
    for (std::size_t rows : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
      std::vector<std::int8_t> data(rows * dim);
      for (auto& b : data) b = static_cast<std::int8_t>(byte(rng));
      std::vector<float> query(dim);
      // Scales by powers of two from -20 to 19, so that large and small terms meet and a changed
      // order shows in the rounding.
      for (auto& q : query) q = real(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 40) - 20);
      std::vector<float> want(rows);
      kernels.front().score_rows(data.data(), rows, dim, query.data(), 127.0f, want.data());
      for (const auto& k : std::span(kernels).subspan(1)) {
        std::vector<float> got(rows, 1.0f);
        k.score_rows(data.data(), rows, dim, query.data(), 127.0f, got.data());
        for (std::size_t r = 0; r < rows; ++r) {
          // Comparing as integers tells -0.0f from +0.0f, which == on floats does not.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[r]), std::bit_cast<std::uint32_t>(want[r]))
              << k.name << " dim " << dim << " rows " << rows << " row " << r;
        }
      }
    }
  }
}

TEST(ScoreKernel, OrderedSumKeepsNegativeZeroAndExactOne) {
  std::vector<std::int8_t> row(512, 127);
  // Each term is 127/512 and every partial sum is exact in a float, so the total is 127 and the
  // score exactly 1.
  std::vector<float> query(512, 1.0f / 512.0f);
  for (const auto& k : available_score_kernels()) {
    float out = 0;
    k.score_rows(row.data(), 1, 512, query.data(), 127.0f, &out);
    EXPECT_EQ(out, 1.0f) << k.name;
  }
  std::vector<std::int8_t> zeros(16 * 16, 0);
  std::vector<float> negative(16, -1.0f);
  std::vector<float> out(16);
  for (const auto& k : available_score_kernels()) {
    k.score_rows(zeros.data(), 16, 16, negative.data(), 127.0f, out.data());
    // Each product 0 * -1 is -0.0f, and the sign survives only if the sum also starts at -0.0f.
    EXPECT_TRUE(std::signbit(out[0]) && out[0] == 0.0f) << k.name;
  }
}

}  // namespace
}  // namespace avno::retrieval
