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
// The filter is that of kernels/kalman_filter.hpp with its Gaussian update:
// at each step the prediction, the innovation F = Z' P Z, v = y_t - Z' a,
// e = v / sqrt(F), and the update a <- a + k v, P <- P - k (Z' P) with the
// gain k = P Z / F; the first prediction from the stationary (a*, P*) gives
// (a*, P*) back. With the innovation variance concentrated out, -2 log L is,
// up to constants, the criterion
//   n log(sum e_t^2) + sum log F_t.
// No storage is allocated inside the time loop. A missing observation (NaN) is
// predicted through without an update and adds nothing to the sums; n in the
// criterion is then the number of observed values.
#pragma once

#include <cmath>

#include "kernels/jet.hpp"
#include "kernels/kalman_filter.hpp"

namespace quorvex {

namespace detail {

// The exact Gaussian update, adding e_t^2 and log F_t of each observed value.
template <typename T>
struct likelihood_sums {
  static constexpr bool freezes = false;
  T sum_e2{0.0};
  T sum_log_f{0.0};
  int observed = 0;

  bool skips(double y) const { return std::isnan(y); }
  template <typename Form>
  void gap(int, const Form&, const kalman_workspace<T>&) const {}
  template <typename Form>
  void observe(int, double y, const Form& form, kalman_workspace<T>& ws) {
    using std::log;
    using std::sqrt;
    const kalman_innovation<T> in = innovate(form, y, ws);
    const T e = in.v / sqrt(in.f);
    sum_e2 += e * e;
    sum_log_f += log(in.f);
    ++observed;
    gaussian_update(form, ws, in);
  }
};

}  // namespace detail

// The criterion n log(sum e_t^2) + sum log F_t for the first n values of y,
// written into `criterion`. phi holds p values, theta q values, and
// m >= max(p, q + 1). Returns false, leaving `criterion` untouched, where the
// AR part is not stationary. No check of F_t: a non-positive variance gives a
// non-finite criterion, which the caller sees as it is.
template <typename T>
bool kalman_criterion(const double* y, int n, const T* phi, int p, const T* theta, int q,
                      const T& mu, int m, T& criterion) {
  using std::log;
  kalman_workspace<T> ws;
  detail::likelihood_sums<T> sums;
  if (!filter_from_stationary_start(y, n, phi, p, theta, q, mu, m, ws, sums)) return false;
  criterion = static_cast<double>(sums.observed) * log(sums.sum_e2) + sums.sum_log_f;
  return true;
}

}  // namespace quorvex
