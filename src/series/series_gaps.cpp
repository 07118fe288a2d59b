/*
 * Bridges NaN gaps in one pass over the series, then derives the filter constants from two views
 * of it: the observed values alone for the scale, the filled copy for the autocovariances.
 */
#include "series/series_gaps.hpp"

#include <cmath>
#include <vector>

#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/order_statistics.hpp"
#include "kernels/robust_filter.hpp"

namespace quorvex {

vector interpolated(const vector& y) {
  vector out = y;
  const Eigen::Index n = y.size();
  Eigen::Index last = -1;
  // The extra step t = n closes a gap that trails the last observed value.
  for (Eigen::Index t = 0; t <= n; ++t) {
    if (t < n && std::isnan(y[t])) continue;
    for (Eigen::Index g = last + 1; g < t; ++g) {
      if (last < 0) {
        out[g] = y[t];
      } else if (t == n) {
        out[g] = y[last];
      } else {
        // For 1, NaN, NaN, 4, last = 0 and t = 3, so g = 1 gets share 1/3 and the value 2.
        const double share = static_cast<double>(g - last) / static_cast<double>(t - last);
        out[g] = y[last] + share * (y[t] - y[last]);
      }
    }
    last = t;
  }
  return out;
}

filter_constants robust_filter_constants(const vector& y, int k) {
  std::vector<double> observed;
  for (Eigen::Index t = 0; t < y.size(); ++t)
    if (!std::isnan(y[t])) observed.push_back(y[t]);
  filter_constants out;
  // With nothing observed, scale stays 0 and start_cov empty.
  if (observed.empty()) return out;
  std::vector<double> sorted = observed;
  const double median = median_in_place(sorted.begin(), sorted.end());
  for (double& v : observed) v -= median;
  std::vector<double> scratch;
  out.scale = m_scale_of(
      observed.data(), observed.size(), [](double v) { return rho_bisquare(v); },
      k_bisquare_scale_delta, scratch);
  // Uses the scale set just above; the median was subtracted from observed only, so y enters
  // uncentred.
  out.start_cov = robust_autocovariance_matrix(interpolated(y), k, k, out.scale);
  return out;
}

}  // namespace quorvex
