// The cleaning filter: the exact Kalman filter of an ARMA(p, q) model with its
// mean (kernels/kalman_innovations.hpp: stationary start, m = max(p, q + 1)
// states, unit innovation variance) whose update is bounded by a redescending
// psi, so that an outlying observation is not let into the state.
//
// At each step, with v_t = y_t - Z' a_{t|t-1}, f_t = Z' P_{t|t-1} Z (units of
// sigma^2) and the standardised error r_t = v_t / (sigma sqrt(f_t)),
//   a_{t|t} = a_{t|t-1} + P_{t|t-1} Z sigma psi(r_t) / sqrt(f_t),
//   P_{t|t} = P_{t|t-1} - w_t P_{t|t-1} Z Z' P_{t|t-1} / f_t,  w_t = psi(r_t) / r_t,
// with psi = psi_opt (the identity on |r| <= 2, zero beyond 3; w = 1 at r = 0).
// While every |r_t| <= 2 this is the Gaussian filter; an observation beyond 3
// prediction standard deviations leaves the state at its prediction and the
// covariance at its predicted size, as if it had not been observed. The
// filtered level is
//   a_{t|t}[0] = y_t - v_t + sigma sqrt(f_t) psi(r_t),
// the observation with its prediction error bounded: the cleaned value. A
// missing value (NaN) is predicted through without an update, as in the
// Gaussian filter; its level is the prediction.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <quorvex/interruption.hpp>
#include <utility>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/losses.hpp"
#include "kernels/stationary_state.hpp"

namespace quorvex {

struct cleaning_filter_path {
  Eigen::VectorXd v;                 // prediction errors, data units
  Eigen::VectorXd f;                 // their variances in units of sigma^2
  Eigen::VectorXd level;             // filtered levels a_{t|t}[0]
  Eigen::VectorXd state;             // a_{n-1|n-1}
  Eigen::MatrixXd state_covariance;  // P_{n-1|n-1}, units of sigma^2
};

// Runs the filter over y[0..n) at innovation scale sigma > 0. Returns false,
// leaving `path` untouched, where the AR part is not stationary.
inline bool cleaning_filter(const double* y, int n, const double* phi, int p, const double* theta,
                            int q, double mu, int m, double sigma, cleaning_filter_path& path) {
  Eigen::MatrixXd cov(m, m), t_p(m, m), predicted(m, m);
  if (!stationary_state_covariance(phi, p, theta, q, m, cov)) return false;
  Eigen::VectorXd a(m), a_pred(m), loading(m), col0(m), row0(m);
  stationary_state_mean(phi, p, mu, a);
  noise_loading(theta, q, loading);
  const double c = arma_intercept(phi, p, mu);

  Eigen::VectorXd v(n), f(n), level(n);
  interruption_countdown tick(3 * (m + 1) * (m + 1));
  for (int t = 0; t < n; ++t) {
    tick.step();
    predict_state(phi, p, c, a, a_pred);
    a.swap(a_pred);
    predict_covariance(phi, p, q, loading, cov, t_p, predicted);
    cov.swap(predicted);

    f[t] = cov(0, 0);
    v[t] = y[t] - a[0];
    if (std::isnan(y[t])) {
      // A missing value: predicted through without an update (v_t is NaN),
      // its level the prediction.
      level[t] = a[0];
      continue;
    }
    const double sd = sigma * std::sqrt(f[t]);
    const double r = v[t] / sd;
    const double psi = psi_opt(r);
    const double w = r == 0.0 ? 1.0 : psi / r;
    for (int i = 0; i < m; ++i) {
      col0[i] = cov(i, 0);
      row0[i] = cov(0, i);
    }
    for (int i = 0; i < m; ++i) a[i] += col0[i] * sd * psi / f[t];
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) cov(i, j) -= w * col0[i] * row0[j] / f[t];
    level[t] = a[0];
  }
  path.v = std::move(v);
  path.f = std::move(f);
  path.level = std::move(level);
  path.state = std::move(a);
  path.state_covariance = std::move(cov);
  return true;
}

}  // namespace quorvex
