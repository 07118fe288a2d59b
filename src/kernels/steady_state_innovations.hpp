// Standardised innovations of the exact Gaussian ARMA likelihood, with the
// filter's covariance frozen once it has reached its steady state; one body
// for double and for jet.
//
// The filter and its state-space form are those of kalman_likelihood.hpp
// (stationary start, predicted covariance P, F_t = P_00, v_t = y_t - a_0,
// e_t = v_t / sqrt(F_t)); the criterion n log(sum e_t^2) + sum log F_t is the
// same. What differs is the cost: for an invertible MA part the Riccati
// recursion of P converges geometrically to a fixed point, after which the
// gain P_{.0} / F and F itself no longer change and each step needs only the
// O(m) state recursion instead of the O(m^2) covariance update. The
// recursion is frozen at the first step where the predicted covariance (its
// values and, for a jet, every partial) moved by no more than 1e-15 of its
// largest entry: what is dropped is then below the rounding of the sums. For
// an MA part at or near the unit circle the covariance never settles and the
// full filter runs to the end, as in kalman_likelihood.hpp.
//
// Once steady, log F_t is the same number at every step: it is taken once and
// added at each step (the same sum, in the same order, as adding log F_t
// afresh), so a steady step costs no logarithm (for a jet, no logarithm of
// each partial either).
//
// A missing observation (NaN) is skipped: the state and its covariance are
// predicted through it without an update, e_t = 0 and no log F_t is added, so
// the sums are those of the likelihood of the observed values (n in the
// criterion then counts the observed ones). The covariance is not steady
// after a gap: the full recursion runs again until it settles (and a series
// that starts with gaps has no steady state before its first observation).
#pragma once

#include <algorithm>
#include <cmath>
#include <quorvex/interruption.hpp>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"
#include "kernels/stationary_state.hpp"

namespace quorvex {

namespace detail {

// Change of the predicted covariance, relative to its largest entry, below
// which the filter is in its steady state.
constexpr double k_steady_state_tolerance = 1e-15;

inline double largest_component(double x) { return std::abs(x); }
template <int N>
double largest_component(const ceres::Jet<double, N>& x) {
  double out = std::abs(x.a);
  for (int i = 0; i < N; ++i) out = std::max(out, std::abs(x.v[i]));
  return out;
}
inline double largest_difference(double a, double b) { return std::abs(a - b); }
template <int N>
double largest_difference(const ceres::Jet<double, N>& a, const ceres::Jet<double, N>& b) {
  double out = std::abs(a.a - b.a);
  for (int i = 0; i < N; ++i) out = std::max(out, std::abs(a.v[i] - b.v[i]));
  return out;
}

// The steady run of the filter from step t while values are observed: the
// gain and 1 / sqrt(F) are constants, so a step is the state recursion of
// predict_state (done in place: a_{i+1} is read before it is overwritten) and
// its update, with the same operations in the same order, and log F added to
// log_sum. Returns the step at which it stopped (n, or a missing value).
template <typename T>
int steady_run(const double* y, int t, int n, const T* phi, int p, const T& intercept,
               const T* gain, const T& inverse_root_f, const T& log_f, int m, T* a, T* e,
               T& log_sum, interruption_countdown& tick) {
  for (; t < n && !std::isnan(y[t]); ++t) {
    tick.step();
    const T a0 = a[0];
    for (int i = 0; i < m; ++i) {
      T v(0.0);
      if (i < p) v = phi[i] * a0;
      if (i + 1 < m) v = i < p ? v + a[i + 1] : a[i + 1];
      a[i] = v;
    }
    a[0] += intercept;
    const T v = y[t] - a[0];
    e[t] = v * inverse_root_f;
    log_sum += log_f;
    for (int i = 0; i < m; ++i) a[i] += gain[i] * v;
  }
  return t;
}

}  // namespace detail

// Buffers of one run, reused across runs of the same state dimension.
template <typename T>
struct kalman_workspace {
  mat_t<T> cov, t_p, predicted, last_predicted;
  vec_t<T> a, a_pred, loading, col0;
};

// Writes e_t = v_t / sqrt(F_t) into e[0..n) and returns, through sum_log_f,
// sum_t log F_t. m >= max(p, q + 1). Returns false where the AR part is not
// stationary (no stationary start), leaving the outputs untouched.
template <typename T>
bool steady_state_innovations(const double* y, int n, const T* phi, int p, const T* theta, int q,
                              const T& mu, int m, T* e, T& sum_log_f, kalman_workspace<T>& ws) {
  using std::log;
  using std::sqrt;
  ws.cov.resize(m, m);
  ws.t_p.resize(m, m);
  ws.predicted.resize(m, m);
  ws.last_predicted.resize(m, m);
  ws.a.resize(m);
  ws.a_pred.resize(m);
  ws.loading.resize(m);
  ws.col0.resize(m);
  if (!stationary_state_covariance(phi, p, theta, q, m, ws.cov)) return false;
  stationary_state_mean(phi, p, mu, ws.a);
  noise_loading(theta, q, ws.loading);
  const T c = arma_intercept(phi, p, mu);

  T log_sum(0.0);
  bool steady = false;
  T f(1.0), inverse_root_f(1.0), log_f(0.0);
  bool updated = false;  // whether an observation has entered the filter
  // Before the steady state a step costs the covariance update, about 3 m^2
  // operations; after it only the state's m: the countdown counts the former,
  // so it polls more often than it needs to once the steady state is reached.
  interruption_countdown tick(operation_cost<T>() * 3 * (m + 1) * (m + 1));
  for (int t = 0; t < n; ++t) {
    if (steady && !std::isnan(y[t])) {
      const int end = detail::steady_run(y, t, n, phi, p, c, ws.col0.data(), inverse_root_f, log_f,
                                         m, ws.a.data(), e, log_sum, tick);
      t = end - 1;
      continue;
    }
    tick.step();
    predict_state(phi, p, c, ws.a, ws.a_pred);
    ws.a.swap(ws.a_pred);
    if (std::isnan(y[t])) {
      // ws.cov holds the last filtered covariance (steady or not).
      predict_covariance(phi, p, q, ws.loading, ws.cov, ws.t_p, ws.predicted);
      ws.cov = ws.predicted;
      ws.last_predicted = ws.predicted;
      steady = false;
      e[t] = T(0.0);
      continue;
    }
    if (!steady) {
      predict_covariance(phi, p, q, ws.loading, ws.cov, ws.t_p, ws.predicted);
      // Before the first observation the prediction only repeats the
      // stationary P* (its fixed point): two equal predictions there say
      // nothing about the steady state of the updated filter.
      if (t > 0 && updated) {
        double change = 0.0, size = 0.0;
        for (int i = 0; i < m; ++i) {
          for (int j = 0; j < m; ++j) {
            change = std::max(
                change, detail::largest_difference(ws.predicted(i, j), ws.last_predicted(i, j)));
            size = std::max(size, detail::largest_component(ws.predicted(i, j)));
          }
        }
        steady = change <= detail::k_steady_state_tolerance * size;
      }
      ws.last_predicted = ws.predicted;
      f = ws.predicted(0, 0);
      inverse_root_f = T(1.0) / sqrt(f);
      log_f = log(f);
      for (int i = 0; i < m; ++i) ws.col0[i] = ws.predicted(i, 0) / f;
      log_sum += log_f;
    }
    const T v = y[t] - ws.a[0];
    e[t] = v * inverse_root_f;
    updated = true;
    for (int i = 0; i < m; ++i) ws.a[i] += ws.col0[i] * v;
    if (!steady) {
      // P <- P - (P Z)(Z' P) / F with the predicted P (symmetric up to
      // rounding; both the column and the row are read as they stand).
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
          ws.cov(i, j) = ws.predicted(i, j) - ws.col0[i] * ws.predicted(0, j);
    }
  }
  sum_log_f = log_sum;
  return true;
}

}  // namespace quorvex
