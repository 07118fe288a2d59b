// The innovations of the exact Gaussian Kalman filter of an ARMA(p, q) model
// with its mean, and the filtered state after the last observation.
//
// The same filter as kernels/kalman_likelihood.hpp (state-space form there,
// stationary start, m = max(p, q + 1) states, unit innovation variance), run in
// double precision with its by-products kept:
//   v_t = y_t - Z' a_{t|t-1}   the one-step prediction error, data units;
//   f_t = Z' P_{t|t-1} Z       its variance in units of the innovation
//                              variance sigma^2 (f_t >= 1, f_t -> 1 for an
//                              invertible MA part);
//   a_{n-1|n-1}, P_{n-1|n-1}   the state and its covariance (units of sigma^2)
//                              after the update with the last observation.
// A missing observation (NaN) is predicted through without an update; its
// v_t is NaN.
// The concentrated Gaussian estimate of sigma^2 at these parameters is
// (1/n) sum v_t^2 / f_t, and -2 log L is, up to constants,
// n log(sum v_t^2 / f_t) + sum log f_t, the criterion of kalman_criterion.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <quorvex/interruption.hpp>
#include <utility>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/stationary_state.hpp"

namespace quorvex {

struct kalman_innovations_path {
  Eigen::VectorXd v;                 // prediction errors v_0 .. v_{n-1}
  Eigen::VectorXd f;                 // their variances in units of sigma^2
  Eigen::VectorXd predicted;         // the one-step predictions Z' a_{t|t-1}
  Eigen::VectorXd state;             // a_{n-1|n-1} (m entries; the stationary mean when n = 0)
  Eigen::MatrixXd state_covariance;  // P_{n-1|n-1} (m x m)
};

// Runs the filter over y[0..n). phi holds p values, theta q values, and
// m >= max(p, q + 1). Returns false, leaving `path` untouched, where the AR
// part is not stationary (no stationary start exists there).
inline bool kalman_innovations(const double* y, int n, const double* phi, int p,
                               const double* theta, int q, double mu, int m,
                               kalman_innovations_path& path) {
  Eigen::MatrixXd cov(m, m), t_p(m, m), predicted(m, m);
  if (!stationary_state_covariance(phi, p, theta, q, m, cov)) return false;
  Eigen::VectorXd a(m), a_pred(m), loading(m), col0(m), row0(m);
  stationary_state_mean(phi, p, mu, a);
  noise_loading(theta, q, loading);
  const double c = arma_intercept(phi, p, mu);

  Eigen::VectorXd v(n), f(n), predicted_level(n);
  interruption_countdown tick(3 * (m + 1) * (m + 1));
  for (int t = 0; t < n; ++t) {
    tick.step();
    predict_state(phi, p, c, a, a_pred);
    a.swap(a_pred);
    predict_covariance(phi, p, q, loading, cov, t_p, predicted);
    cov.swap(predicted);

    f[t] = cov(0, 0);
    v[t] = y[t] - a[0];
    predicted_level[t] = a[0];
    // A missing observation: predicted through, not updated (v_t is NaN).
    if (std::isnan(y[t])) continue;
    for (int i = 0; i < m; ++i) {
      col0[i] = cov(i, 0);
      row0[i] = cov(0, i);
    }
    for (int i = 0; i < m; ++i) a[i] += col0[i] * v[t] / f[t];
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) cov(i, j) -= col0[i] * row0[j] / f[t];
  }
  path.v = std::move(v);
  path.f = std::move(f);
  path.predicted = std::move(predicted_level);
  path.state = std::move(a);
  path.state_covariance = std::move(cov);
  return true;
}

}  // namespace quorvex
