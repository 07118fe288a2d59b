// The state of the ARMA state-space form after the last observation, read off
// a residual recursion.
//
// With k >= max(p, q + 1) states (form of kernels/companion_products.hpp)
//   alpha_t = F alpha_{t-1} + c e_1 + g e_t,   y_t = alpha_t[0],
// the state is a function of the past values and innovations:
//   alpha_t[0] = x_t,
//   alpha_t[i] = sum_{j=i+1..p} phi_j x_{t+i-j} + sum_{j=i..q} theta_j e_{t+i-j}
//                (i = 1 .. k-1; the intercept enters component 0 only).
// A conditional recursion treats its residuals e as the innovations and the
// observations x as known, so this state has no uncertainty: the forecast
// variance then grows from zero as sigma^2 (psi_0^2 + ... + psi_{h-1}^2), the
// classical conditional forecast. Robust recursions pass their cleaned values
// for x and their bounded residuals for e.
#pragma once

#include <Eigen/Core>

namespace quorvex {

// alpha_{n-1} from x[0..n) and e[0..n); entries whose time index falls before
// 0 count as zero. phi holds p values and theta q values.
inline Eigen::VectorXd recursion_state(const Eigen::VectorXd& x, const Eigen::VectorXd& e,
                                       const double* phi, int p, const double* theta, int q,
                                       int k) {
  const Eigen::Index n = x.size();
  Eigen::VectorXd alpha = Eigen::VectorXd::Zero(k);
  if (n == 0) return alpha;
  const auto at = [n](const Eigen::VectorXd& v, Eigen::Index t) {
    return t >= 0 && t < n ? v[t] : 0.0;
  };
  alpha[0] = x[n - 1];
  for (int i = 1; i < k; ++i) {
    double value = 0.0;
    for (int j = i + 1; j <= p; ++j) value += phi[j - 1] * at(x, n - 1 + i - j);
    for (int j = i; j <= q; ++j) value += theta[j - 1] * at(e, n - 1 + i - j);
    alpha[i] = value;
  }
  return alpha;
}

}  // namespace quorvex
