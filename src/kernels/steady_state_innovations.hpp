// Standardised innovations of the exact Gaussian ARMA likelihood, with the
// filter's covariance frozen once it has reached its steady state; one body
// for double and for jet.
//
// The filter and its state-space form are those of kalman_likelihood.hpp
// (kernels/kalman_filter.hpp with the Gaussian update: stationary start,
// predicted covariance P, F_t = P_00, v_t = y_t - a_0, e_t = v_t / sqrt(F_t));
// the criterion n log(sum e_t^2) + sum log F_t is the same. What differs is
// the cost: for an invertible MA part the Riccati recursion of P converges
// geometrically to a fixed point, after which the gain P_{.0} / F and F itself
// no longer change and each step needs only the O(m) state recursion instead
// of the O(m^2) covariance update. The recursion is frozen at the first step
// where the predicted covariance (its values and, for a jet, every partial)
// moved by no more than 1e-15 of its largest entry: what is dropped is then
// below the rounding of the sums. For an MA part at or near the unit circle
// the covariance never settles and the full filter runs to the end, as in
// kalman_likelihood.hpp.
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
// after a gap: the full recursion runs again until it settles, and the test
// of the steady state compares two updated steps only. (A gap's prediction
// is no step of the Riccati recursion with updates: after two gaps in an
// MA(1) both predicted covariances are the stationary one, equal to the
// last bit, though the updates that follow still change them; and before the
// first observation the prediction only repeats the stationary P*, its fixed
// point, so a series that starts with gaps has no steady state there.)
#pragma once

#include <algorithm>
#include <cmath>
#include <quorvex/interruption.hpp>
#include <type_traits>

#include "kernels/jet.hpp"
#include "kernels/kalman_filter.hpp"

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
//
// The loop of the run on the state a (its m entries) with the gain k. For
// the small states of the common orders (m <= 4) steady_run calls it with m
// a constant (std::integral_constant) on a copy of the state in a local
// array, so that the compiler keeps it in registers (a and e are both T*, so
// every write to e_t would otherwise force the state back to memory) and
// unrolls the loop over i: the same operations in the same order, and the
// same numbers.
template <typename T, typename Size>
[[gnu::always_inline]] inline int steady_loop(const double* y, int t, int n, const T* phi, int p,
                                              const T& intercept, const T* k,
                                              const T& inverse_root_f, const T& log_f, Size m, T* a,
                                              T* e, T& log_sum, interruption_countdown& tick) {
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
    for (int i = 0; i < m; ++i) a[i] += k[i] * v;
  }
  return t;
}

template <int M, typename T>
int steady_run_of_size(const double* y, int t, int n, const T* phi, int p, const T& intercept,
                       const T* gain, const T& inverse_root_f, const T& log_f, T* state, T* e,
                       T& log_sum, interruption_countdown& tick) {
  T a[M], k[M];
  for (int i = 0; i < M; ++i) {
    a[i] = state[i];
    k[i] = gain[i];
  }
  t = steady_loop(y, t, n, phi, p, intercept, k, inverse_root_f, log_f,
                  std::integral_constant<int, M>{}, a, e, log_sum, tick);
  for (int i = 0; i < M; ++i) state[i] = a[i];
  return t;
}

template <typename T>
int steady_run(const double* y, int t, int n, const T* phi, int p, const T& intercept,
               const T* gain, const T& inverse_root_f, const T& log_f, int m, T* a, T* e,
               T& log_sum, interruption_countdown& tick) {
  const auto of_size = [&](auto size) {
    return steady_run_of_size<decltype(size)::value>(y, t, n, phi, p, intercept, gain,
                                                     inverse_root_f, log_f, a, e, log_sum, tick);
  };
  switch (m) {
    case 1:
      return of_size(std::integral_constant<int, 1>{});
    case 2:
      return of_size(std::integral_constant<int, 2>{});
    case 3:
      return of_size(std::integral_constant<int, 3>{});
    case 4:
      return of_size(std::integral_constant<int, 4>{});
    default:
      return steady_loop(y, t, n, phi, p, intercept, gain, inverse_root_f, log_f, m, a, e, log_sum,
                         tick);
  }
}

// The Gaussian update with the steady-state shortcut: each observed step
// writes e_t and adds log F_t, and compares its predicted covariance with that
// of the last updated step; once they agree, the gain, F and the filtered
// covariance are frozen and the frozen steps run through steady_run.
template <typename T>
struct steady_state_record {
  static constexpr bool freezes = true;
  T* e;
  T log_sum{0.0};
  bool steady = false;
  // Whether ws.last_predicted is that of an updated step.
  bool comparable = false;
  T inverse_root_f{1.0};
  T log_f{0.0};

  bool frozen() const { return steady; }
  bool skips(double y) const { return std::isnan(y); }
  // A gap: the covariance is predicted from the last filtered one (steady or
  // not) and is not steady afterwards; e_t is the zero placeholder.
  template <typename Form>
  void gap(int t, const Form&, const kalman_workspace<T>&) {
    steady = false;
    comparable = false;
    e[t] = T(0.0);
  }
  template <typename Form>
  void observe(int t, double y, const Form& form, kalman_workspace<T>& ws) {
    using std::log;
    using std::sqrt;
    const int m = static_cast<int>(ws.alpha.size());
    if (comparable) {
      double change = 0.0, size = 0.0;
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
          change = std::max(change, largest_difference(ws.cov_pred(i, j), ws.last_predicted(i, j)));
          size = std::max(size, largest_component(ws.cov_pred(i, j)));
        }
      }
      steady = change <= k_steady_state_tolerance * size;
    }
    ws.last_predicted = ws.cov_pred;
    comparable = true;
    const kalman_innovation<T> in = innovate(form, y, ws);
    inverse_root_f = T(1.0) / sqrt(in.f);
    log_f = log(in.f);
    log_sum += log_f;
    e[t] = in.v * inverse_root_f;
    update_state(form, ws, in.f, in.v);
    // The step that finds the steady state keeps the filtered covariance of
    // the step before: the frozen steps do not need it, and a gap after them
    // predicts from it.
    if (!steady) update_covariance(form, ws, 1.0);
  }
  int frozen_run(const arma_state_space<T>& form, const double* y, int t, int n,
                 kalman_workspace<T>& ws, interruption_countdown& tick) {
    return steady_run(y, t, n, form.phi, form.p, form.intercept, ws.gain.data(), inverse_root_f,
                      log_f, static_cast<int>(ws.alpha.size()), ws.alpha.data(), e, log_sum, tick);
  }
};

}  // namespace detail

// Writes e_t = v_t / sqrt(F_t) into e[0..n) and returns, through sum_log_f,
// sum_t log F_t. m >= max(p, q + 1). Returns false where the AR part is not
// stationary (no stationary start), leaving the outputs untouched.
template <typename T>
bool steady_state_innovations(const double* y, int n, const T* phi, int p, const T* theta, int q,
                              const T& mu, int m, T* e, T& sum_log_f, kalman_workspace<T>& ws) {
  detail::steady_state_record<T> record{e};
  // Before the steady state a step costs the covariance update, about 3 m^2
  // operations; after it only the state's m: the filter's countdown counts the
  // former, so it polls more often than it needs to once steady.
  if (!filter_from_stationary_start(y, n, phi, p, theta, q, mu, m, ws, record)) return false;
  sum_log_f = record.log_sum;
  return true;
}

}  // namespace quorvex
