/*
 * Computes a lag count from the series length and, separately, the level-stationarity statistic
 * from partial sums of the demeaned series; the caller passes the lags.
 */
#include "series/kpss.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvex {

// For n = 200 this is floor(4 * 1.189) = 4.
int kpss_short_lags(int n) { return static_cast<int>(std::floor(4.0 * std::pow(n / 100.0, 0.25))); }

double kpss_statistic(const vector& y, int lags) {
  const Eigen::Index n = y.size();
  if (n < 3) throw std::invalid_argument("the KPSS test needs at least 3 values.");
  if (lags < 0 || lags >= n || lags > k_kpss_max_lags) {
    throw std::invalid_argument("lags = " + std::to_string(lags) + " must lie in [0, " +
                                std::to_string(std::min<Eigen::Index>(n - 1, k_kpss_max_lags)) +
                                "].");
  }
  if (!y.allFinite()) throw std::invalid_argument("the series has non-finite values.");
  const vector e = y.array() - y.mean();
  double partial = 0.0, sum_partial = 0.0;
  for (Eigen::Index t = 0; t < n; ++t) {
    partial += e[t];
    sum_partial += partial * partial;
  }
  double long_run = e.squaredNorm();
  // The weights fall linearly and stay positive: lags = 3 gives 0.75, 0.5, 0.25. With lags = 0
  // only the plain variance remains.
  for (int j = 1; j <= lags; ++j) {
    double cross = 0.0;
    for (Eigen::Index t = j; t < n; ++t) cross += e[t] * e[t - j];
    long_run += 2.0 * (1.0 - j / (lags + 1.0)) * cross;
  }
  long_run /= static_cast<double>(n);
  // Written as a negation so that a NaN variance is caught along with zero, before the division.
  if (!(long_run > 0.0)) return std::nan("");
  const double size = static_cast<double>(n);
  return sum_partial / (size * size * long_run);
}

}  // namespace quorvex
