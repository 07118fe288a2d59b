// Stuck runs: runs of exactly equal consecutive readings too long to arise
// from the series' own resolution, the signature of a sensor or a feed that
// repeats its last value. They are a data-quality flag, reported to the
// caller and fitted as missing values, not outliers of the model.
//
// The rule. A run is a maximal stretch of consecutive observed readings that
// are exactly equal (a missing value, NaN, ends a run). For a series with
// n_obs observed readings and m pairs of consecutive observed readings:
//   p  = (the number of runs of two or more readings) / m,
//        the share of pairs at which a tie starts: how often the series'
//        resolution makes two neighbours equal. Each run counts once, so a
//        long stuck run raises it by one tie, not by its length;
//   f  = (the readings equal to the run's value outside the run, plus one)
//        / n_obs, how common the value itself is (integer counts, a floor);
//   c  = N3 / N2, the runs of exactly three readings over those of exactly
//        two: the chance that a tie goes on (ties that continue with chance c
//        give runs of two and three in the ratio (1 - c) : c (1 - c)); no
//        stuck run, 4 readings or more, enters it. Read when N2 >=
//        k_stuck_min_pairs, else 0;
//   q1 = max(p, f), the chance that a reading repeats the one before it, and
//   q2 = max(q1, c), that a repeat is repeated again.
// A run of L readings is stuck when L >= k_stuck_min_length and
//   m q1 q2^(L - 2) <= k_stuck_chance,
// that is when runs at least as long would arise by chance in at most a
// thousandth of such series (m places a run can start). On a continuous
// series (no natural ties, q = 1 / n_obs) every run of 4 is stuck; a series
// recorded to one decimal whose neighbours tie in 4 % of the pairs needs
// about 6 at n = 500; Poisson counts of mean 3 about 8.
//
// A value that makes up half or more of the observed readings is never stuck:
// it is the series' resting value (a count mostly zero, a floor), a shape of
// the data that the fit's "degenerate scale" status reports, not a fault
// within it. Nor is any run of a series tied in half its pairs or more (a
// step series, a count mostly at rest): there the runs are the series.
//
// The known limit: beyond c the ties are taken as independent, so a strongly
// autocorrelated series on a coarse grid (a slowly moving small count) can
// have longer natural runs than the rule expects and see some flagged.
#pragma once

#include <quorvex/records.hpp>
#include <vector>

namespace quorvex {

// The expected number of runs at least as long, by chance, at or below which
// a run is stuck.
constexpr double k_stuck_chance = 1e-3;
// The shortest run that can be stuck: three equal readings can be a value
// carried over a short outage or a slow quantity on a coarse grid.
constexpr int k_stuck_min_length = 4;
// The runs of exactly two readings needed to read c.
constexpr long k_stuck_min_pairs = 10;
// The share of the observed readings at or above which a value is the
// series' resting value and never stuck, and the share of tied pairs at or
// above which no run of a series is.
constexpr double k_resting_share = 0.5;

// A stuck run: its first position, its length in readings and its value.
struct stuck_run {
  long start = 0;
  long length = 0;
  double value = 0.0;
};

// The stuck runs of y[0 .. n), in time order (NaN marks a missing reading).
std::vector<stuck_run> stuck_runs(const double* y, long n);
std::vector<stuck_run> stuck_runs(const vector& y);

}  // namespace quorvex
