#pragma once
// The one-time choice between the AVX2 kernels and the portable ones. The process-wide state is
// one atomic byte, written at most once by a compare-and-swap from NotProbed and read without a
// lock; any thread may call these.

#include <atomic>
#include <cstdint>

namespace avno::hevc {

enum class SimdSupport : std::uint8_t { NotProbed = 0, Unavailable = 1, Available = 2 };

// The processor features the fast kernels need, as the processor and the OS report them.
struct CpuFeatures {
  bool ssse3 = false, sse41 = false, sse42 = false, popcnt = false, avx = false, avx2 = false, fma = false,
       bmi1 = false, bmi2 = false, f16c = false, lzcnt = false, movbe = false;
};

// Asked once per process (CPUID, with AVX, AVX2 and FMA only when XCR0 enables the AVX state).
const CpuFeatures& cpu_features();

// True when all twelve features are present; stores Available or Unavailable into `state` by a
// compare-and-swap from NotProbed, and returns its own finding either way.
bool probe_simd_support(const CpuFeatures& features, std::atomic<std::uint8_t>& state);

// The process-wide state and the per-call decision (probes on the first call).
std::atomic<std::uint8_t>& simd_support();
bool simd_available();

// Makes the portable kernels the choice for the rest of the process, if no choice was made yet;
// true when the portable path is (now) in use. For tests and for comparing the paths.
bool force_portable_kernels();

}  // namespace avno::hevc
