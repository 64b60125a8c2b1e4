// Every AVX2 kernel against its portable reference, bit for bit, on random blocks of every size
// and bit depth; and the one-time processor probe. AVNO_HEVC_KERNEL_BLOCKS sets the number of
// blocks per size and depth (default: 100,000 up to 8x8, fewer for the larger sizes so that the
// test stays fast; the full count is a manual run).

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "heic-decoder/hevc/simd_support.h"
#include "heic-decoder/hevc/transform_kernels.h"

namespace avno::hevc {
namespace {

// AVNO_HEVC_PORTABLE=1 runs the whole binary on the portable kernels.
const bool kForcedPortable = std::getenv("AVNO_HEVC_PORTABLE") && force_portable_kernels();

using Block = std::vector<std::int16_t>;
using Transform = void (*)(const std::int16_t*, std::int16_t*, std::uint8_t);

int blocks_for(int n) {
  if (const char* env = std::getenv("AVNO_HEVC_KERNEL_BLOCKS")) return std::atoi(env);
  return n <= 4 ? 100000 : n == 8 ? 10000 : n == 16 ? 1500 : 300;
}

// Three kinds of block: full-range values (saturating), small values, and sparse blocks.
void fill_random(Block& b, std::mt19937& rng, int kind) {
  std::uniform_int_distribution<int> full(-32768, 32767), small(-600, 600), pos(0, static_cast<int>(b.size()) - 1);
  if (kind == 2) {
    std::fill(b.begin(), b.end(), 0);
    for (int i = 0; i < 3; ++i) b[pos(rng)] = static_cast<std::int16_t>(full(rng));
    return;
  }
  for (auto& v : b) v = static_cast<std::int16_t>(kind == 0 ? full(rng) : small(rng));
}

// The portable-path run is only worth its time when the portable kernels are the ones in force.
TEST(PortableForced, ThePortableKernelsAreInForce) {
  if (!std::getenv("AVNO_HEVC_PORTABLE")) GTEST_SKIP() << "checked in the run with AVNO_HEVC_PORTABLE=1";
  ASSERT_TRUE(kForcedPortable);
  EXPECT_FALSE(simd_available());
  EXPECT_EQ(&active_kernels(), &portable_kernels());
}

class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    fast_ = avx2_kernels();
    (void)kForcedPortable;
    if (!fast_ || !probe_simd_support(cpu_features(), unused_)) GTEST_SKIP() << "no AVX2 on this processor";
  }
  const ResidualKernels* fast_ = nullptr;
  std::atomic<std::uint8_t> unused_{0};
  const ResidualKernels& ref_ = portable_kernels();
};

TEST_F(Kernels, InverseTransformsMatchTheReference) {
  const std::pair<int, Transform ResidualKernels::*> sizes[] = {
      {4, &ResidualKernels::inverse_dst_4x4},
      {8, &ResidualKernels::inverse_dct_8x8},
      {16, &ResidualKernels::inverse_dct_16x16},
      {32, &ResidualKernels::inverse_dct_32x32},
  };
  std::mt19937 rng(1234);
  for (const auto& [n, member] : sizes) {
    Block in(n * n), a(n * n), b(n * n);
    for (int bd = 8; bd <= 16; ++bd) {
      const int count = blocks_for(n);
      for (int i = 0; i < count; ++i) {
        fill_random(in, rng, i % 3);
        (ref_.*member)(in.data(), a.data(), static_cast<std::uint8_t>(bd));
        (fast_->*member)(in.data(), b.data(), static_cast<std::uint8_t>(bd));
        if (a != b) {
          ADD_FAILURE() << "size " << n << " depth " << bd << " block " << i;
          return;
        }
      }
    }
  }
}

TEST_F(Kernels, FlatDequantisationMatchesTheReference) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> scale(0, 32767), shift(1, 12), count(1, 1024);
  Block in(1024), a(1024), b(1024);
  for (int i = 0; i < 20000; ++i) {
    fill_random(in, rng, i % 3);
    const int n = i % 4 == 0 ? count(rng) : 16 << (2 * (i % 4 - 1));  // odd counts and block sizes
    const int s = shift(rng), sc = i % 7 == 0 ? 32767 : scale(rng);
    a = in;
    b = in;
    ref_.dequantize_flat(a.data(), n, sc, s, 1 << (s - 1));
    fast_->dequantize_flat(b.data(), n, sc, s, 1 << (s - 1));
    ASSERT_EQ(a, b) << "count " << n << " scale " << sc << " shift " << s;
  }
  for (int s = 1; s <= 12; ++s) {
    Block edge = {-32768, 32767};
    fast_->dequantize_flat(edge.data(), 2, 32767, s, 1 << (s - 1));
    EXPECT_EQ(edge, (Block{-32768, 32767}));
  }
}

TEST_F(Kernels, AddResidualMatchesTheReference) {
  std::mt19937 rng(7);
  for (int n : {4, 8, 16, 32}) {
    for (int bd = 8; bd <= 16; ++bd) {
      const std::uint32_t max = (1u << bd) - 1, stride = 40;
      std::uniform_int_distribution<std::uint32_t> sample(0, max);
      std::vector<std::uint16_t> plane(stride * 40), p2;
      Block res(n * n);
      for (int i = 0; i < 300; ++i) {
        for (auto& s : plane) s = static_cast<std::uint16_t>(i % 5 == 0 ? max : sample(rng));
        fill_random(res, rng, i % 3);
        p2 = plane;
        const std::uint32_t x = i % (stride - n + 1), y = (i * 7) % (40 - n + 1);
        ref_.add_residual(plane.data(), plane.size(), stride, x, y, res.data(), n, max);
        fast_->add_residual(p2.data(), p2.size(), stride, x, y, res.data(), n, max);
        ASSERT_EQ(plane, p2) << "n " << n << " depth " << bd;
      }
    }
  }
}

TEST(SimdProbe, RequiresAllTwelveFeaturesAndChangesOnce) {
  CpuFeatures all{true, true, true, true, true, true, true, true, true, true, true, true};
  std::atomic<std::uint8_t> state{0};
  EXPECT_TRUE(probe_simd_support(all, state));
  EXPECT_EQ(state.load(), static_cast<std::uint8_t>(SimdSupport::Available));
  CpuFeatures no_movbe = all;
  no_movbe.movbe = false;
  EXPECT_FALSE(probe_simd_support(no_movbe, state));  // its own finding, the state stays
  EXPECT_EQ(state.load(), static_cast<std::uint8_t>(SimdSupport::Available));
  std::atomic<std::uint8_t> fresh{0};
  EXPECT_FALSE(probe_simd_support(no_movbe, fresh));
  EXPECT_EQ(fresh.load(), static_cast<std::uint8_t>(SimdSupport::Unavailable));

  // Eight threads racing on a fresh state, half of them told a feature is missing: the byte
  // takes exactly one of the two answers and keeps it.
  std::atomic<std::uint8_t> raced{0};
  std::vector<std::thread> threads;
  std::atomic<int> go{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) {
      }
      probe_simd_support(t % 2 ? all : no_movbe, raced);
    });
  go = 1;
  for (auto& t : threads) t.join();
  const auto v = raced.load();
  EXPECT_TRUE(v == 1 || v == 2);
  probe_simd_support(v == 1 ? all : no_movbe, raced);
  EXPECT_EQ(raced.load(), v);
}

}  // namespace
}  // namespace avno::hevc
