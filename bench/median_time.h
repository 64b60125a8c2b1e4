// The benchmarks' timer: the median wall time of a few runs, in milliseconds, so that one slow
// run on a shared machine does not set the figure; and rounds that alternate a measured run with
// its reference, compared by their medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>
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

// The figures of every round, each side in round order.
template <class Figures>
struct AlternatedRounds {
  std::vector<Figures> reference;
  std::vector<Figures> run;
};

// `rounds` rounds of `reference(round)` then `run(round)` (rounds count from 1), so that a change
// in the machine's load over the minutes they take falls on both alike; `report(round, reference
// figures, run figures)` sees each round as it ends.
template <class Reference, class Run, class Report>
auto alternate_rounds(int rounds, Reference&& reference, Run&& run, Report&& report) {
  AlternatedRounds<std::invoke_result_t<Reference&, int>> out;
  for (int round = 1; round <= rounds; ++round) {
    out.reference.push_back(reference(round));
    out.run.push_back(run(round));
    report(round, out.reference.back(), out.run.back());
  }
  return out;
}

// The median of one figure over the rounds of one side (at least one round).
template <class Figures, class Figure>
double median_of(const std::vector<Figures>& rounds, Figure&& figure) {
  std::vector<double> values;
  values.reserve(rounds.size());
  for (const Figures& r : rounds) values.push_back(figure(r));
  return median_of(std::move(values));
}

}  // namespace avno::bench
