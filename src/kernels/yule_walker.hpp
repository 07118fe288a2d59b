// The Yule-Walker AR(m) fit of a series: the coefficients of the AR
// polynomial whose autocorrelations up to lag m are the sample's, by the
// Durbin-Levinson recursion on the sample autocorrelations
//   r_k = c_k / c_0,  c_k = (1/n) sum_t (y_t - ybar)(y_{t+k} - ybar),
//   phi^(k)_k = (r_k - sum_{j<k} phi^(k-1)_j r_{k-j}) / (1 - sum_{j<k} phi^(k-1)_j r_j),
//   phi^(k)_j = phi^(k-1)_j - phi^(k)_k phi^(k-1)_{k-j}.
// The biased autocovariances (divided by n) make the autocorrelation matrix
// positive definite, so the polynomial is stationary for any series that is
// not constant. A cheap AR fit of any order, for starting points.
#pragma once

#include <Eigen/Core>
#include <cmath>

namespace quorvex {

// phi_1 .. phi_m of y's Yule-Walker AR(m) fit; zeros when y is constant or
// too short (n <= m). y must hold finite values only.
inline Eigen::VectorXd yule_walker(const Eigen::VectorXd& y, int m) {
  Eigen::VectorXd phi = Eigen::VectorXd::Zero(m);
  const Eigen::Index n = y.size();
  if (m <= 0 || n <= m) return phi;
  const Eigen::VectorXd centred = y.array() - y.mean();
  Eigen::VectorXd r(m + 1);
  for (int k = 0; k <= m; ++k) r[k] = centred.head(n - k).dot(centred.tail(n - k));
  if (!(r[0] > 0.0)) return phi;
  r /= r[0];
  Eigen::VectorXd previous(m);
  for (int k = 1; k <= m; ++k) {
    double numerator = r[k], denominator = 1.0;
    for (int j = 1; j < k; ++j) {
      numerator -= phi[j - 1] * r[k - j];
      denominator -= phi[j - 1] * r[j];
    }
    const double partial = numerator / denominator;
    if (!std::isfinite(partial) || !(std::abs(partial) < 1.0)) break;
    previous.head(k - 1) = phi.head(k - 1);
    for (int j = 1; j < k; ++j) phi[j - 1] = previous[j - 1] - partial * previous[k - j - 1];
    phi[k - 1] = partial;
  }
  return phi;
}

}  // namespace quorvex
