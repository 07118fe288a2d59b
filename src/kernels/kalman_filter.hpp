// The Kalman filter of the ARMA state space, written once: its form, its
// stationary start, the prediction step, the update and the step through a
// gap; every filter of the library (the exact likelihood, its steady-state
// shortcut, the robust filter of filtered tau, the cleaning filter, the
// integrated cleaning filter) is this loop with its own update policy. One body
// for double and for jet.
//
// State-space form with m >= max(p, q + 1) states:
//   state:        a_{t+1} = c e_1 + F a_t + g eps_t,   Var eps_t = s^2,
//   observation:  y_t     = Z' a_t,                   Z = e_1,
// where F is the companion matrix of phi (F[i][0] = phi_{i+1}, F[i][i+1] = 1,
// kernels/companion_products.hpp), g = (1, theta_1, ..., theta_q, 0, ...) the
// noise loading and c = (1 - sum phi) mu the intercept. The Gaussian filters
// work at s = 1, with P in units of the innovation variance; the robust filter
// works at the scale s of its criterion, with P in data units.
//
// Stationary start (kernels/stationary_state.hpp): a* = (I - F)^{-1} c e_1,
// P* = F P* F' + g g'. The filter predicts from it at the first step (which
// gives it back), so the first prediction is mu and its variance gamma(0).
//
// At each step t:
//   predict:   a- = c e_1 + F a,   P- = F P F' + s^2 g g';
//   innovate:  v = y_t - Z' a-,    f = Z' P- Z;
//   update:    k = P- Z / f (the gain),
//              a = a- + k step,    P = P- - w k (Z' P-),
// with the update policy choosing (step, w):
//   Gaussian:  step = v, w = 1, the exact filter of the likelihood (its
//              steady-state form freezes k, f and P once P- has settled:
//              kernels/steady_state_innovations.hpp);
//   bounded:   with d = scale sqrt(f) the prediction standard deviation and
//              r = v / d the standardised error, step = d psi(r) and
//              w = psi(r) / r. Since step = w v, w is the weight the
//              observation gets, and P is reduced by the same share of the
//              Gaussian reduction: an observation the state mostly discounts
//              does not make the filter more certain either. An error inside
//              the linear part of psi is let in as by the Gaussian filter; an
//              outlying one moves the state by at most k d sup|psi|, and for a
//              redescending psi beyond its rejection point not at all (w = 0:
//              as if y_t had not been observed).
// The gain is formed once per step, so f divides m entries, not m^2.
// A missing y_t (NaN) is a gap: a = a-, P = P-, no update.
// P is kept as a full matrix (not assumed symmetric), since in floating point
// F P F' is only symmetric up to rounding; the update reads P- Z as the column
// and Z' P- as the row as they stand.
//
// The form is a template parameter so that a state space with another
// observation vector (the integrated form of kernels/integrated_state.hpp,
// whose Z also reads the previous levels) runs through the same update: a form
// provides predict(ws), level(a) = Z' a, level_column(P, i) = (P Z)_i,
// level_row(P, j) = (Z' P)_j and level_variance(P) = Z' P Z.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <quorvex/interruption.hpp>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"
#include "kernels/stationary_state.hpp"

namespace quorvex {

// Storage of one run of the filter, reused across runs: nothing is allocated
// when the state dimension is that of the last run. After a run, alpha and
// cov hold the last filtered state and covariance.
template <typename T>
struct kalman_workspace {
  vec_t<T> g;                   // noise loading
  vec_t<T> alpha;               // filtered state a
  vec_t<T> alpha_pred;          // predicted state a-
  vec_t<T> gain;                // k = P- Z / f of the last update
  vec_t<T> level_row;           // Z' P- of the last update
  mat_t<T> cov;                 // filtered covariance P
  mat_t<T> cov_pred;            // predicted covariance P-
  mat_t<T> f_cov;               // F P, the half-way product of the prediction
  mat_t<T> last_predicted;      // the policy's copy of an earlier P- (the steady-state test)
  lyapunov_workspace<T> start;  // the stationary start's solve

  void resize(Eigen::Index k) {
    g.resize(k);
    alpha.resize(k);
    alpha_pred.resize(k);
    gain.resize(k);
    level_row.resize(k);
    cov.resize(k, k);
    cov_pred.resize(k, k);
    f_cov.resize(k, k);
  }
};

// The ARMA form above: the products with F are those of
// kernels/companion_products.hpp, the noise enters the leading
// (q + 1) x (q + 1) corner of P- only (g is zero beyond it).
template <typename T>
struct arma_state_space {
  const T* phi;
  int p;
  int q;
  T intercept;            // c = (1 - sum phi) mu
  double noise_variance;  // s^2

  void predict(kalman_workspace<T>& ws) const {
    predict_state(phi, p, intercept, ws.alpha, ws.alpha_pred);
    predict_covariance(phi, p, q, ws.g, ws.cov, ws.f_cov, ws.cov_pred, noise_variance);
  }
  const T& level(const vec_t<T>& a) const { return a[0]; }
  const T& level_column(const mat_t<T>& cov, int i) const { return cov(i, 0); }
  const T& level_row(const mat_t<T>& cov, int j) const { return cov(0, j); }
  const T& level_variance(const mat_t<T>& cov) const { return cov(0, 0); }
};

// Sizes the workspace for m states and writes the noise loading of theta;
// returns the form at noise variance s^2 (1 for the Gaussian filters).
template <typename T>
arma_state_space<T> arma_filter_form(const T* phi, int p, const T* theta, int q, const T& mu, int m,
                                     double noise_variance, kalman_workspace<T>& ws) {
  ws.resize(m);
  noise_loading(theta, q, ws.g);
  return arma_state_space<T>{phi, p, q, arma_intercept(phi, p, mu), noise_variance};
}

// The stationary start (a*, P*) into (alpha, cov), at unit innovation
// variance. Returns false where the AR part is not stationary: no stationary
// distribution exists there.
template <typename T>
bool stationary_start(const T* phi, int p, const T* theta, int q, const T& mu,
                      kalman_workspace<T>& ws) {
  if (!stationary_state_covariance(phi, p, theta, q, static_cast<int>(ws.alpha.size()), ws.cov,
                                   ws.start))
    return false;
  stationary_state_mean(phi, p, mu, ws.alpha);
  return true;
}

// The one-step prediction error of y_t and its variance, from (a-, P-).
template <typename T>
struct kalman_innovation {
  T v;  // y_t - Z' a-
  T f;  // Z' P- Z
};

template <typename T, typename Form>
kalman_innovation<T> innovate(const Form& form, double y, const kalman_workspace<T>& ws) {
  return {y - form.level(ws.alpha_pred), form.level_variance(ws.cov_pred)};
}

// The gain k = P- Z / f and the state update a = a- + k step.
template <typename T, typename Form>
void update_state(const Form& form, kalman_workspace<T>& ws, const T& f, const T& step) {
  const int k = static_cast<int>(ws.alpha.size());
  for (int i = 0; i < k; ++i) {
    ws.gain[i] = form.level_column(ws.cov_pred, i) / f;
    ws.alpha[i] = ws.alpha_pred[i] + ws.gain[i] * step;
  }
}

// The covariance update P = P- - w k (Z' P-), with the gain of update_state;
// W is double (w = 1 for the Gaussian update, an exact product) or T. The row
// Z' P- is read once: for a Z with several non-zero entries (the levels of
// an integrated form) each of its entries is a sum.
template <typename T, typename Form, typename W>
void update_covariance(const Form& form, kalman_workspace<T>& ws, const W& w) {
  const int k = static_cast<int>(ws.alpha.size());
  if (ws.level_row.size() != k) ws.level_row.resize(k);
  for (int j = 0; j < k; ++j) ws.level_row[j] = form.level_row(ws.cov_pred, j);
  for (int i = 0; i < k; ++i) {
    const T w_gain = w * ws.gain[i];
    for (int j = 0; j < k; ++j) ws.cov(i, j) = ws.cov_pred(i, j) - w_gain * ws.level_row[j];
  }
}

// The Gaussian update with the prediction error v of variance f.
template <typename T, typename Form>
void gaussian_update(const Form& form, kalman_workspace<T>& ws, const kalman_innovation<T>& in) {
  update_state(form, ws, in.f, in.v);
  update_covariance(form, ws, 1.0);
}

// The bounded update with the prediction error v of variance f, its
// standard deviation d and psi; the weight psi(r) / r at r = 0 (an error of
// exactly zero) is weight_at_zero: 1, the limit of psi(r) / r, lets the
// observation reduce P as an observed value does; 0 treats it as carrying no
// information. A NaN r counts as non-zero.
template <typename T, typename Form, typename Psi>
void bounded_update(const Form& form, kalman_workspace<T>& ws, const kalman_innovation<T>& in,
                    const T& d, Psi psi, double weight_at_zero) {
  const T r = in.v / d;
  const T bounded = psi(r);
  const T w = value_of(r) == 0.0 ? T(weight_at_zero) : bounded / r;
  update_state(form, ws, in.f, T(d * bounded));
  update_covariance(form, ws, w);
}

// The step through a gap: a = a-, P = P-.
template <typename T>
void predict_through(kalman_workspace<T>& ws) {
  ws.alpha.swap(ws.alpha_pred);
  ws.cov.swap(ws.cov_pred);
}

// The filter loop over y[first..n), from the filtered (alpha, cov) of step
// first - 1 (or the start). Per step: the prediction, then
// policy.gap(t, form, ws) and the step through the gap where policy.skips(y_t), or
// policy.observe(t, y_t, form, ws), which does the update. A policy that can freeze
// its covariance (the steady state) has `static constexpr bool freezes = true`,
// frozen() and frozen_run(form, y, t, n, ws, tick), which runs the frozen
// steps from t and returns where it stopped.
template <typename T, typename Form, typename Policy>
void kalman_filter(const Form& form, const double* y, int first, int n, kalman_workspace<T>& ws,
                   Policy& policy) {
  const int k = static_cast<int>(ws.alpha.size());
  // A step with its covariance costs about 3 (k + 1)^2 operations.
  interruption_countdown tick(operation_cost<T>() * 3 * (k + 1) * (k + 1));
  for (int t = first; t < n; ++t) {
    if constexpr (Policy::freezes) {
      if (policy.frozen() && !std::isnan(y[t])) {
        t = policy.frozen_run(form, y, t, n, ws, tick) - 1;
        continue;
      }
    }
    tick.step();
    form.predict(ws);
    if (policy.skips(y[t])) {
      policy.gap(t, form, ws);
      predict_through(ws);
      continue;
    }
    policy.observe(t, y[t], form, ws);
  }
}

// The run from the stationary start at unit innovation variance, the start
// of every Gaussian and cleaning filter of the ARMA form: sizes ws for m
// states and runs the policy over y[0..n). Returns false, running nothing,
// where the AR part is not stationary.
template <typename T, typename Policy>
bool filter_from_stationary_start(const double* y, int n, const T* phi, int p, const T* theta,
                                  int q, const T& mu, int m, kalman_workspace<T>& ws,
                                  Policy& policy) {
  const arma_state_space<T> form = arma_filter_form(phi, p, theta, q, mu, m, 1.0, ws);
  if (!stationary_start(phi, p, theta, q, mu, ws)) return false;
  kalman_filter(form, y, 0, n, ws, policy);
  return true;
}

}  // namespace quorvex
