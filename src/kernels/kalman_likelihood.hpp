// Exact Gaussian likelihood of a stationary ARMA(p, q) series with its mean,
// by a Kalman filter; one body for double and for jet.
//
// State-space form with m = max(p, q + 1) states:
//   state:        a_{t+1} = c e_1 + T a_t + R eps_t,   eps_t of unit variance
//   observation:  y_t     = Z' a_t
// where T is the companion matrix of phi, R = (1, theta_1, ..., theta_q, 0, ...),
// Z = e_1 and c = mu (1 - sum phi) (kernels/companion_products.hpp).
//
// The filter starts from the stationary distribution of the state
// (kernels/stationary_state.hpp), so the criterion is the exact likelihood
// with the mean estimated, the one a state-space ARMA fit with a constant
// maximises; the first prediction is mu itself. Outside the stationary region
// the exact likelihood does not exist (it tends to zero as a root approaches
// the unit circle from outside: the stationary variance of the first
// observations diverges), so the criterion is reported as not computable
// there, and a line search that tries such a point shortens its step.
//
// From the start the filter runs, at each step,
//   predict:  a <- c e_1 + T a,        P <- T P T' + R R'
//   innovate: F = Z' P Z,  v = y_t - Z' a,  e = v / sqrt(F)
//   update:   a <- a + (P Z) v / F,    P <- P - ((P Z) Z') P / F;
// the first prediction from the stationary (a*, P*) gives (a*, P*) back. With
// the innovation variance concentrated out, -2 log L is, up to constants, the
// criterion
//   n log(sum e_t^2) + sum log F_t.
// P is kept as a full matrix (not assumed symmetric), since in floating point
// T P T' is only symmetric up to rounding. No storage is allocated inside the
// time loop. A missing observation (NaN) is predicted through without an
// update and adds nothing to the sums; n in the criterion is then the number
// of observed values.
#pragma once

#include <cmath>
#include <quorvex/interruption.hpp>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"
#include "kernels/stationary_state.hpp"

namespace quorvex {

// The criterion n log(sum e_t^2) + sum log F_t for the first n values of y,
// written into `criterion`. phi holds p values, theta q values, and
// m >= max(p, q + 1). Returns false, leaving `criterion` untouched, where the
// AR part is not stationary. No check of F_t: a non-positive variance gives a
// non-finite criterion, which the caller sees as it is.
template <typename T>
bool kalman_criterion(const double* y, int n, const T* phi, int p, const T* theta, int q,
                      const T& mu, int m, T& criterion) {
  using std::log;
  using std::sqrt;
  mat_t<T> cov(m, m), t_p(m, m), predicted(m, m);
  if (!stationary_state_covariance(phi, p, theta, q, m, cov)) return false;
  vec_t<T> a(m), a_pred(m), loading(m), col0(m), row0(m);
  stationary_state_mean(phi, p, mu, a);
  noise_loading(theta, q, loading);
  const T c = arma_intercept(phi, p, mu);

  T sum_e2(0.0);
  T sum_log_f(0.0);
  int observed = 0;
  interruption_countdown tick(operation_cost<T>() * 3 * (m + 1) * (m + 1));
  for (int t = 0; t < n; ++t) {
    tick.step();
    predict_state(phi, p, c, a, a_pred);
    a.swap(a_pred);
    predict_covariance(phi, p, q, loading, cov, t_p, predicted);
    cov.swap(predicted);
    if (std::isnan(y[t])) continue;
    ++observed;

    // Innovation and its variance: F = Z' P Z = P_00, v = y_t - a_0.
    const T f = cov(0, 0);
    const T v = y[t] - a[0];
    const T e = v / sqrt(f);
    sum_e2 += e * e;
    sum_log_f += log(f);

    // Update with the predicted P throughout: P Z is column 0, Z' P is row 0.
    for (int i = 0; i < m; ++i) {
      col0[i] = cov(i, 0);
      row0[i] = cov(0, i);
    }
    for (int i = 0; i < m; ++i) a[i] = a[i] + (col0[i] * v) / f;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) cov(i, j) = cov(i, j) - (col0[i] * row0[j]) / f;
  }
  criterion = static_cast<double>(observed) * log(sum_e2) + sum_log_f;
  return true;
}

}  // namespace quorvex
