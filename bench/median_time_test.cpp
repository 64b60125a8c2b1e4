// The benchmarks' timer: a median is the middle of the values by size, whatever order the runs or
// rounds gave them in, so one slow run (a loaded machine) never becomes the figure.
#include "bench/median_time.h"

#include <gtest/gtest.h>

namespace avno::bench {
namespace {

TEST(MedianTime, TheMedianIsTheMiddleValueBySize) {
  struct Case {
    const char* name;
    std::vector<double> times;
    double median;
  };
  const Case cases[] = {
      {"one run", {7.0}, 7.0},
      {"in order", {1.0, 2.0, 30.0}, 2.0},
      {"slow run first", {30.0, 1.0, 2.0}, 2.0},
      {"slow run in the middle", {2.0, 30.0, 1.0}, 2.0},
      {"descending", {5.0, 4.0, 3.0, 2.0, 1.0}, 3.0},
      {"even count: the upper of the two middle values", {9.0, 1.0, 4.0, 3.0}, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(median_of(c.times), c.median);
  }
}

// Rounds alternate the reference and the measured run, and each side's figure is the median over
// its rounds: a round slowed on one side does not set either figure.
TEST(MedianTime, AlternatedRoundsAreComparedByTheirMedians) {
  struct Figures {
    double ms;
  };
  std::vector<std::string> order;
  const std::vector<double> reference_ms = {10.0, 90.0, 12.0, 11.0, 9.0};
  const std::vector<double> run_ms = {40.0, 20.0, 5.0, 21.0, 22.0};
  int reported = 0;
  const auto rounds = alternate_rounds(
      5,
      [&](int round) {
        order.push_back("reference " + std::to_string(round));
        return Figures{reference_ms[round - 1]};
      },
      [&](int round) {
        order.push_back("run " + std::to_string(round));
        return Figures{run_ms[round - 1]};
      },
      [&](int round, const Figures& reference, const Figures& run) {
        ++reported;
        EXPECT_EQ(reference.ms, reference_ms[round - 1]);
        EXPECT_EQ(run.ms, run_ms[round - 1]);
      });
  EXPECT_EQ(order, (std::vector<std::string>{"reference 1", "run 1", "reference 2", "run 2", "reference 3", "run 3",
                                             "reference 4", "run 4", "reference 5", "run 5"}));
  EXPECT_EQ(reported, 5);
  const auto ms = [](const Figures& f) { return f.ms; };
  EXPECT_EQ(median_of(rounds.reference, ms), 11.0);
  EXPECT_EQ(median_of(rounds.run, ms), 21.0);
}

}  // namespace
}  // namespace avno::bench
