#include "heic-decoder/hevc/simd_support.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace avno::hevc {
namespace {

CpuFeatures detect() {
  CpuFeatures f;
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(1, 0, &a, &b, &c, &d)) return f;
  f.ssse3 = c & (1u << 9);
  f.sse41 = c & (1u << 19);
  f.sse42 = c & (1u << 20);
  f.movbe = c & (1u << 22);
  f.popcnt = c & (1u << 23);
  f.f16c = c & (1u << 29);
  const bool fma = c & (1u << 12);
  const bool avx = c & (1u << 28);
  bool os_avx = false;
  if ((c & (1u << 26)) && (c & (1u << 27))) {  // XSAVE and OSXSAVE
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    os_avx = (lo & 6u) == 6u;  // SSE and AVX register state
  }
  bool avx2 = false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    f.bmi1 = b & (1u << 3);
    avx2 = b & (1u << 5);
    f.bmi2 = b & (1u << 8);
  }
  if (__get_cpuid_count(0x80000001u, 0, &a, &b, &c, &d)) f.lzcnt = c & (1u << 5);
  f.avx = avx && os_avx;
  f.avx2 = avx2 && os_avx;
  f.fma = fma && os_avx;
#endif
  return f;
}

std::atomic<std::uint8_t> g_simd_support{0};

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

bool probe_simd_support(const CpuFeatures& f, std::atomic<std::uint8_t>& state) {
  const bool all = f.ssse3 && f.sse41 && f.sse42 && f.popcnt && f.avx && f.avx2 && f.fma && f.bmi1 && f.bmi2 &&
                   f.f16c && f.lzcnt && f.movbe;
  std::uint8_t expected = static_cast<std::uint8_t>(SimdSupport::NotProbed);
  state.compare_exchange_strong(expected,
                                static_cast<std::uint8_t>(all ? SimdSupport::Available : SimdSupport::Unavailable),
                                std::memory_order_relaxed);
  return all;
}

std::atomic<std::uint8_t>& simd_support() { return g_simd_support; }

bool simd_available() {
  switch (static_cast<SimdSupport>(g_simd_support.load(std::memory_order_relaxed))) {
    case SimdSupport::Available: return true;
    case SimdSupport::Unavailable: return false;
    default: return probe_simd_support(cpu_features(), g_simd_support);
  }
}

bool force_portable_kernels() {
  std::uint8_t expected = static_cast<std::uint8_t>(SimdSupport::NotProbed);
  g_simd_support.compare_exchange_strong(expected, static_cast<std::uint8_t>(SimdSupport::Unavailable),
                                         std::memory_order_relaxed);
  return g_simd_support.load(std::memory_order_relaxed) == static_cast<std::uint8_t>(SimdSupport::Unavailable);
}

}  // namespace avno::hevc
