#pragma once
// Whole-picture buffers (sample planes, RGBA outputs) are written once right after they are
// allocated, and that first write faults once per page: with 4 KiB pages the faults of a
// 12-megapixel decode cost as much as the decode itself on some virtual machines, and vary from
// run to run. Advising transparent huge pages before the first write makes it one fault per
// 2 MiB. Advice only: where the kernel declines it, nothing changes.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avno::hevc {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `v` becomes n copies of `value`, in storage advised onto huge pages when it is large enough to
// matter. Throws std::bad_alloc.
template <typename T>
void assign_on_huge_pages(std::vector<T>& v, std::size_t n, const T& value) {
  v.clear();
  v.reserve(n);
  const std::size_t bytes = n * sizeof(T);
  if (bytes >= 2 * kHugePageBytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
    const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{kHugePageBytes - 1};
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  v.assign(n, value);
}

}  // namespace avno::hevc
