#include "series/stuck_runs.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex {

std::vector<stuck_run> stuck_runs(const double* y, long n) {
  // The maximal runs of equal observed readings, of two or more.
  std::vector<stuck_run> runs;
  std::vector<double> observed;
  observed.reserve(static_cast<std::size_t>(std::max(n, 0L)));
  long pairs = 0;
  for (long t = 0; t < n; ++t) {
    if (std::isnan(y[t])) continue;
    observed.push_back(y[t]);
    if (t == 0 || std::isnan(y[t - 1])) continue;
    ++pairs;
    if (y[t] != y[t - 1]) continue;
    if (!runs.empty() && runs.back().start + runs.back().length == t) {
      ++runs.back().length;
    } else {
      runs.push_back(stuck_run{t - 1, 2, y[t]});
    }
  }
  std::vector<stuck_run> out;
  if (runs.empty() || pairs == 0) return out;
  // A series tied in half its pairs or more is made of runs (a step, a
  // count mostly at rest): they are its shape, not faults within it.
  long tied = 0;
  for (const stuck_run& run : runs) tied += run.length - 1;
  if (static_cast<double>(tied) >= k_resting_share * static_cast<double>(pairs)) return out;
  std::sort(observed.begin(), observed.end());
  const double count = static_cast<double>(observed.size());
  const double tie_rate = static_cast<double>(runs.size()) / static_cast<double>(pairs);
  // The chance that a tie goes on, from the runs of two and of three
  // readings, N3 / N2: under ties that continue with chance c these are in the
  // ratio c (1 - c) : (1 - c), and no stuck run (4 or more) enters either.
  long twos = 0, threes = 0;
  for (const stuck_run& run : runs) {
    twos += run.length == 2;
    threes += run.length == 3;
  }
  const double going_on =
      twos >= k_stuck_min_pairs ? static_cast<double>(threes) / static_cast<double>(twos) : 0.0;
  const double log_chance = std::log(k_stuck_chance / static_cast<double>(pairs));
  for (const stuck_run& run : runs) {
    if (run.length < k_stuck_min_length) continue;
    const auto range = std::equal_range(observed.begin(), observed.end(), run.value);
    const double equal = static_cast<double>(range.second - range.first);
    if (equal >= k_resting_share * count) continue;
    // The readings of the value outside the run, and the run's first one.
    const double share = (equal - static_cast<double>(run.length) + 1.0) / count;
    const double first = std::max(tie_rate, share);
    const double next = std::max(first, going_on);
    // m q1 q2^(L - 2) <= chance, in logarithms (q1, q2 < 1 off a resting value).
    const double log_expected =
        std::log(first) + static_cast<double>(run.length - 2) * std::log(next);
    if (next < 1.0 && log_expected <= log_chance) out.push_back(run);
  }
  return out;
}

std::vector<stuck_run> stuck_runs(const vector& y) {
  return stuck_runs(y.data(), static_cast<long>(y.size()));
}

}  // namespace quorvex
