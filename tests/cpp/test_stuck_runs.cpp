// Stuck runs: the rule's threshold where it can be computed by hand, and the
// runs it never flags.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "series/stuck_runs.hpp"

namespace {

using quorvex::stuck_run;
using quorvex::stuck_runs;

// n distinct readings 0, 1, ... with the `length` readings from `start` all
// equal to the first of them.
std::vector<double> with_run(int n, int start, int length) {
  std::vector<double> y(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) y[static_cast<std::size_t>(t)] = t;
  for (int t = start; t < start + length; ++t) y[static_cast<std::size_t>(t)] = start;
  return y;
}

TEST(StuckRuns, ThresholdOfASeriesWithoutOtherTies) {
  // One run, no other tie: p = 1 / m, f = 1 / n < p, c = 0, so a run of L is
  // stuck when m (1 / m)^(L - 1) <= 1e-3, m^(L - 2) >= 1000: a run of 4 at
  // m = 32 (1024) but not at m = 31 (961), where it needs 5.
  for (const auto& [n, length, stuck] : std::vector<std::tuple<int, int, bool>>{
           {33, 4, true}, {32, 4, false}, {32, 5, true}, {1000, 3, false}}) {
    const std::vector<double> y = with_run(n, 10, length);
    const std::vector<stuck_run> runs = stuck_runs(y.data(), static_cast<long>(y.size()));
    ASSERT_EQ(runs.size(), stuck ? 1u : 0u) << n << " readings, a run of " << length;
    if (stuck) {
      EXPECT_EQ(runs[0].start, 10);
      EXPECT_EQ(runs[0].length, length);
      EXPECT_EQ(runs[0].value, 10.0);
    }
  }
}

TEST(StuckRuns, RestingValuesStepsAndGapsAreNotStuck) {
  const double nan = std::nan("");
  // A value making up half the readings: the resting value of the series.
  std::vector<double> resting = with_run(40, 0, 0);
  for (int t = 0; t < 40; t += 2) resting[static_cast<std::size_t>(t)] = 0.0;
  for (int t = 10; t < 20; ++t) resting[static_cast<std::size_t>(t)] = 0.0;
  EXPECT_TRUE(stuck_runs(resting.data(), 40).empty());
  // A step series, tied in nearly all its pairs.
  std::vector<double> step(60, 0.0);
  for (int t = 40; t < 60; ++t) step[static_cast<std::size_t>(t)] = 1.0;
  EXPECT_TRUE(stuck_runs(step.data(), 60).empty());
  // A gap ends a run: two runs of 3 in a series where one of 6 is stuck.
  std::vector<double> gapped = with_run(200, 50, 7);
  ASSERT_EQ(stuck_runs(gapped.data(), 200).size(), 1u);
  gapped[53] = nan;
  EXPECT_TRUE(stuck_runs(gapped.data(), 200).empty());
  // Nothing to read.
  EXPECT_TRUE(stuck_runs(gapped.data(), 0).empty());
  const std::vector<double> missing(5, nan);
  EXPECT_TRUE(stuck_runs(missing.data(), 5).empty());
}

}  // namespace
