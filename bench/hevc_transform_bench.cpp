// Inverse-transform throughput of the HEVC decoder's kernels: the AVX2 kernels against the
// portable reference on the same random blocks, per size, at 8 and 10 bits.
// Run: build/bench/avno_hevc_transform_bench

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "heic-decoder/hevc/simd_support.h"
#include "heic-decoder/hevc/transform_kernels.h"

namespace {

using avno::hevc::ResidualKernels;
using Transform = void (*)(const std::int16_t*, std::int16_t*, std::uint8_t);

constexpr int kBlocks = 64;

// Blocks like those of a picture: a few low-frequency levels, the rest zero.
std::vector<std::int16_t> make_blocks(int n) {
  // The fixed seed gives the portable and AVX2 runs of one size identical input, so their times
  // compare.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> level(-300, 300);
  std::vector<std::int16_t> b(static_cast<std::size_t>(kBlocks) * n * n, 0);
  // Only the top-left quarter is filled, and levels shrink with x + y: 300 at (1, 2) becomes 300
  // >> 3 = 37. Negative levels settle at -1, not 0, under large shifts.
  for (int k = 0; k < kBlocks; ++k)
    for (int y = 0; y < n / 2; ++y)
      for (int x = 0; x < n / 2; ++x) b[(k * n + y) * n + x] = static_cast<std::int16_t>(level(rng) >> (x + y));
  return b;
}

// Size 4 takes the DST, the larger sizes the DCT. Any n other than 4, 8 or 16 falls through to the
// 32x32 kernel, so n must match the blocks made.
Transform pick(const ResidualKernels& k, int n) {
  return n == 4 ? k.inverse_dst_4x4 : n == 8 ? k.inverse_dct_8x8 : n == 16 ? k.inverse_dct_16x16 : k.inverse_dct_32x32;
}

void run(benchmark::State& state, const ResidualKernels* kernels) {
  if (!kernels) {
    state.SkipWithError("no AVX2 kernels on this processor");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const auto depth = static_cast<std::uint8_t>(state.range(1));
  const auto in = make_blocks(n);
  std::vector<std::int16_t> out(static_cast<std::size_t>(n) * n);
  const Transform t = pick(*kernels, n);
  for (auto _ : state) {
    // All blocks share one output buffer, so only the input position moves, by n * n coefficients
    // per block.
    for (int k = 0; k < kBlocks; ++k) t(in.data() + static_cast<std::size_t>(k) * n * n, out.data(), depth);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  // Two bytes per coefficient: at n = 32 one iteration counts 64 * 32 * 32 * 2 = 131072 bytes.
  state.SetBytesProcessed(state.iterations() * kBlocks * n * n * 2);
}

// Null when the probe fails, which run() reports as a skipped benchmark.
const ResidualKernels* fast() {
  std::atomic<std::uint8_t> probe{0};
  return avno::hevc::probe_simd_support(avno::hevc::cpu_features(), probe) ? avno::hevc::avx2_kernels() : nullptr;
}

void BM_Portable(benchmark::State& s) { run(s, &avno::hevc::portable_kernels()); }
void BM_Avx2(benchmark::State& s) { run(s, fast()); }

void sizes(benchmark::internal::Benchmark* b) {
  // The order {n, depth} must match range(0) and range(1) in run().
  for (int depth : {8, 10})
    for (int n : {4, 8, 16, 32}) b->Args({n, depth});
  b->ArgNames({"n", "depth"});
}

BENCHMARK(BM_Portable)->Apply(sizes);
BENCHMARK(BM_Avx2)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
