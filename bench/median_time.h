// The benchmarks' timer: the median wall time of a few runs, in milliseconds, so that one slow
// run on a shared machine does not set the figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace avno::bench {

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace avno::bench
