// A plain ARMA simulator for the C++ tests, independent of the library's own:
//   x_t = sum_j phi_j x_{t-j} + e_t + sum_j theta_j e_{t-j},  y_t = mu + x_{t+burn},
// started from zeros, with the innovations drawn from `draw` (so each test keeps
// its own generator and therefore its own series).
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <vector>

namespace quorvex_test {

template <typename Draw>
Eigen::VectorXd arma_series(const std::vector<double>& phi, const std::vector<double>& theta,
                            double mu, int n, int burn, Draw&& draw) {
  const int total = n + burn;
  std::vector<double> x(total, 0.0), e(total, 0.0);
  for (int t = 0; t < total; ++t) {
    e[t] = draw();
    double v = e[t];
    for (std::size_t j = 0; j < phi.size(); ++j)
      if (t - 1 - static_cast<int>(j) >= 0) v += phi[j] * x[t - 1 - j];
    for (std::size_t j = 0; j < theta.size(); ++j)
      if (t - 1 - static_cast<int>(j) >= 0) v += theta[j] * e[t - 1 - j];
    x[t] = v;
  }
  Eigen::VectorXd y(n);
  for (int t = 0; t < n; ++t) y[t] = mu + x[burn + t];
  return y;
}

}  // namespace quorvex_test
