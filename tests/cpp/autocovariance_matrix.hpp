// The autocovariance matrix of (y_0 .. y_{n-1}) of an ARMA process at unit
// innovation variance, from the psi weights of its MA(infinity) form: the
// reference of the Kalman-filter tests, built without any filter.
#pragma once

#include <Eigen/Dense>
#include <cstdlib>
#include <vector>

namespace quorvex_test {

inline Eigen::MatrixXd autocovariance_matrix(const std::vector<double>& phi,
                                             const std::vector<double>& theta, int n) {
  constexpr int k_terms = 4000;  // the weights decay geometrically; far beyond rounding
  std::vector<double> psi(k_terms, 0.0);
  psi[0] = 1.0;
  for (int k = 1; k < k_terms; ++k) {
    double v = k <= static_cast<int>(theta.size()) ? theta[k - 1] : 0.0;
    for (int j = 1; j <= static_cast<int>(phi.size()) && j <= k; ++j) v += phi[j - 1] * psi[k - j];
    psi[k] = v;
  }
  Eigen::MatrixXd gamma(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int lag = std::abs(i - j);
      double g = 0.0;
      for (int k = 0; k + lag < k_terms; ++k) g += psi[k] * psi[k + lag];
      gamma(i, j) = g;
    }
  }
  return gamma;
}

}  // namespace quorvex_test
