#include "fitting/forecast_start.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "fitting/typed_outliers.hpp"
#include "kernels/kalman_innovations.hpp"

namespace quorvex {

bool typed_forecast_start(const vector& y, const arma_params& params, double sigma,
                          const vector& scores, double threshold, forecast_start& out) {
  const Eigen::Index n = y.size();
  if (n == 0 || !(sigma > 0.0) || !std::isfinite(sigma) || scores.size() != n) return false;
  if (!y.allFinite()) return false;

  std::vector<long> flags;
  for (Eigen::Index t = 0; t < n; ++t) {
    if (std::abs(scores[t]) > k_forecast_flag_bound) flags.push_back(static_cast<long>(t));
  }
  // Flags the typing cannot read in full, judged by the series' record
  // instead of their own type: the last reading, and those among the
  // pre-sample values of the residual recursion the typing reads (the first
  // max(p, q), fitting/outlier_effects.hpp), where the reading's own residual
  // is not read, an innovation outlier has no statistic at all and the other
  // types are compared on the tails of their signatures only.
  const int p = static_cast<int>(params.phi.size());
  const int q = static_cast<int>(params.theta.size());
  const long presample = std::max(p, q);
  const auto unread = [&](long t) { return t == n - 1 || t < presample; };
  vector readings = y;
  if (!flags.empty()) {
    const typed_outlier_table typed =
        typed_outliers(y, params.phi, params.theta, params.mu, sigma, flags,
                       {outlier_type::additive, outlier_type::innovation, outlier_type::level_shift,
                        outlier_type::temporary_change});
    // The series' record: its outliers (beyond the fit's threshold) that
    // the typing reads in full, genuine or faulty.
    int genuine = 0, faulty = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (unread(flags[i]) || !(std::abs(scores[flags[i]]) > threshold)) continue;
      (typed.type[i] == outlier_type::additive ? faulty : genuine) += 1;
    }
    if (faulty > 0 && faulty >= genuine) return false;
    const bool genuine_record = genuine >= faulty + k_genuine_margin;
    const double skipped = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < flags.size(); ++i) {
      bool faulty_reading = typed.type[i] == outlier_type::additive;
      // The last reading and the pre-sample ones: an outlier is presumed
      // faulty unless the series' record is of genuine shocks; a reading
      // short of the threshold is taken in.
      if (unread(flags[i])) {
        faulty_reading = std::abs(scores[flags[i]]) > threshold && !genuine_record;
      }
      if (faulty_reading) readings[flags[i]] = skipped;
    }
  }

  const int m = std::max(p, q + 1);
  kalman_innovations_path path;
  if (!kalman_innovations(readings.data(), static_cast<int>(n), params.phi.data(), p,
                          params.theta.data(), q, params.mu, m, path)) {
    return false;
  }
  double sum = 0.0;
  int taken = 0;
  for (Eigen::Index t = 0; t < n; ++t) {
    if (std::isnan(readings[t])) continue;
    sum += path.v[t] * path.v[t] / path.f[t];
    ++taken;
  }
  if (taken == 0) return false;
  out.state = std::move(path.state);
  out.state_covariance = std::move(path.state_covariance);
  out.sigma = std::sqrt(sum / static_cast<double>(taken));
  return true;
}

}  // namespace quorvex
