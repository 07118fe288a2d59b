// The innovations of the exact Gaussian Kalman filter of an ARMA(p, q) model
// with its mean, and the filtered state after the last observation.
//
// The same filter as kernels/kalman_likelihood.hpp (kernels/kalman_filter.hpp
// with the Gaussian update: stationary start, m = max(p, q + 1) states, unit
// innovation variance), run in double precision with its by-products kept:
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
#include <limits>
#include <utility>

#include "kernels/kalman_filter.hpp"

namespace quorvex {

struct kalman_innovations_path {
  Eigen::VectorXd v;                 // prediction errors v_0 .. v_{n-1}
  Eigen::VectorXd f;                 // their variances in units of sigma^2
  Eigen::VectorXd predicted;         // the one-step predictions Z' a_{t|t-1}
  Eigen::VectorXd state;             // a_{n-1|n-1} (m entries; the stationary mean when n = 0)
  Eigen::MatrixXd state_covariance;  // P_{n-1|n-1} (m x m)
};

namespace detail {

// The Gaussian update, keeping v_t, f_t and the prediction of every step.
struct innovations_record {
  static constexpr bool freezes = false;
  kalman_innovations_path& path;

  bool skips(double y) const { return std::isnan(y); }
  // A missing observation: predicted through, not updated (v_t is NaN).
  template <typename Form>
  void gap(int t, const Form&, const kalman_workspace<double>& ws) const {
    path.f[t] = ws.cov_pred(0, 0);
    path.v[t] = std::numeric_limits<double>::quiet_NaN();
    path.predicted[t] = ws.alpha_pred[0];
  }
  template <typename Form>
  void observe(int t, double y, const Form& form, kalman_workspace<double>& ws) const {
    const kalman_innovation<double> in = innovate(form, y, ws);
    path.f[t] = in.f;
    path.v[t] = in.v;
    path.predicted[t] = ws.alpha_pred[0];
    gaussian_update(form, ws, in);
  }
};

}  // namespace detail

// Runs the filter over y[0..n). phi holds p values, theta q values, and
// m >= max(p, q + 1). Returns false, leaving `path` untouched, where the AR
// part is not stationary (no stationary start exists there).
inline bool kalman_innovations(const double* y, int n, const double* phi, int p,
                               const double* theta, int q, double mu, int m,
                               kalman_innovations_path& path) {
  kalman_innovations_path out{Eigen::VectorXd(n), Eigen::VectorXd(n), Eigen::VectorXd(n), {}, {}};
  detail::innovations_record record{out};
  kalman_workspace<double> ws;
  if (!filter_from_stationary_start(y, n, phi, p, theta, q, mu, m, ws, record)) return false;
  out.state = std::move(ws.alpha);
  out.state_covariance = std::move(ws.cov);
  path = std::move(out);
  return true;
}

}  // namespace quorvex
