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
// v_t is NaN. Once the covariance has reached its steady state it is frozen
// (detail::innovations_record).
// The concentrated Gaussian estimate of sigma^2 at these parameters is
// (1/n) sum v_t^2 / f_t, and -2 log L is, up to constants,
// n log(sum v_t^2 / f_t) + sum log f_t, the criterion of kalman_criterion.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <utility>

#include "kernels/kalman_filter.hpp"
#include "kernels/steady_state_innovations.hpp"

namespace quorvex {

struct kalman_innovations_path {
  Eigen::VectorXd v;                 // prediction errors v_0 .. v_{n-1}
  Eigen::VectorXd f;                 // their variances in units of sigma^2
  Eigen::VectorXd predicted;         // the one-step predictions Z' a_{t|t-1}
  Eigen::VectorXd state;             // a_{n-1|n-1} (m entries; the stationary mean when n = 0)
  Eigen::MatrixXd state_covariance;  // P_{n-1|n-1} (m x m)
};

namespace detail {

// The Gaussian update, keeping v_t, f_t and the prediction of every step,
// with the covariance frozen at its steady state as the likelihood's filter
// freezes it (kernels/steady_state_innovations.hpp, the same test): from the
// first step whose predicted covariance moved by no more than 1e-15 of its
// largest entry, f_t and the gain are constants and a step is the state's
// prediction and update alone (O(m) instead of the covariance's O(m^2)). The
// outputs then differ from the full recursion's by the rounding of that
// last change only. The filtered covariance kept is that of the step before
// the steady one, which the frozen steps no longer move; a gap predicts
// through from it and unfreezes the filter.
struct innovations_record {
  static constexpr bool freezes = true;
  kalman_innovations_path& path;
  bool steady = false;
  // Whether ws.last_predicted is that of an updated step.
  bool comparable = false;
  double frozen_f = 0.0;

  bool frozen() const { return steady; }
  bool skips(double y) const { return std::isnan(y); }
  // A missing observation: predicted through, not updated (v_t is NaN).
  template <typename Form>
  void gap(int t, const Form&, const kalman_workspace<double>& ws) {
    steady = false;
    comparable = false;
    path.f[t] = ws.cov_pred(0, 0);
    path.v[t] = std::numeric_limits<double>::quiet_NaN();
    path.predicted[t] = ws.alpha_pred[0];
  }
  template <typename Form>
  void observe(int t, double y, const Form& form, kalman_workspace<double>& ws) {
    if (comparable) {
      const double change = (ws.cov_pred - ws.last_predicted).cwiseAbs().maxCoeff();
      steady = change <= k_steady_state_tolerance * ws.cov_pred.cwiseAbs().maxCoeff();
    }
    ws.last_predicted = ws.cov_pred;
    comparable = true;
    const kalman_innovation<double> in = innovate(form, y, ws);
    path.f[t] = in.f;
    path.v[t] = in.v;
    path.predicted[t] = ws.alpha_pred[0];
    frozen_f = in.f;
    update_state(form, ws, in.f, in.v);
    if (!steady) update_covariance(form, ws, 1.0);
  }
  // The frozen steps from t while values are observed: the state's
  // prediction (predict_state, as the full step makes it) and its update
  // with the frozen gain. Returns where it stopped (n, or a missing value).
  int frozen_run(const arma_state_space<double>& form, const double* y, int t, int n,
                 kalman_workspace<double>& ws, interruption_countdown& tick) {
    const int m = static_cast<int>(ws.alpha.size());
    for (; t < n && !std::isnan(y[t]); ++t) {
      tick.step();
      predict_state(form.phi, form.p, form.intercept, ws.alpha, ws.alpha_pred);
      const double v = y[t] - ws.alpha_pred[0];
      path.f[t] = frozen_f;
      path.v[t] = v;
      path.predicted[t] = ws.alpha_pred[0];
      for (int i = 0; i < m; ++i) ws.alpha[i] = ws.alpha_pred[i] + ws.gain[i] * v;
    }
    return t;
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
