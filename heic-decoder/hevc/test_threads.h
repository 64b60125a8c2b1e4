#pragma once
// Test-only: a ParallelFor over `n` plain threads that claim indices in increasing order, as the
// decoder's real owner (the tile pool) does.

#include <atomic>
#include <thread>
#include <vector>

#include "heic-decoder/hevc/parallel_rows.h"

namespace avno::hevc::testing {

inline ParallelFor threads(int n) {
  return [n](std::size_t count, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    auto claim = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < count;) body(k);
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < n; ++i) helpers.emplace_back(claim);
    claim();
    for (std::thread& t : helpers) t.join();
  };
}

}  // namespace avno::hevc::testing
