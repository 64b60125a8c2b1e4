// The benchmarks' timer: the median wall time of a few runs, in milliseconds, so that one slow
// run on a shared machine does not set the figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace avno::bench {

// The middle value of at least one.
inline double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The wall time of one run of `f`, in milliseconds.
template <class F>
double once_ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(once_ms(f));
  return median_of(std::move(times));
}

}  // namespace avno::bench
