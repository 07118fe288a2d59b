// Conditional ARMA residuals, one body for double and for jet.
//
//   e_t = ((y_t - c) - sum_j phi_j y_{t-j}) - sum_j theta_j e_{t-j},  t >= r,
//   c = (1 - sum phi) mu  (c = mu when phi is empty),
// with e_0 .. e_{r-1} = 0 as pre-sample residuals. The MA part enters the model
// with a plus sign, so lagged residuals are subtracted. y is data: only phi,
// theta and mu carry derivatives.
#pragma once

#include <quorvex/interruption.hpp>

#include "kernels/jet.hpp"

namespace quorvex {

// The level term of the ARMA recursions: (1 - sum phi) mu, or mu itself when
// there is no AR part. It is the intercept of y_t = c + sum phi_j y_{t-j} + ...,
// whose stationary mean is mu.
template <typename T>
T arma_intercept(const T* phi, int p, const T& mu) {
  if (p == 0) return mu;
  T sum(0.0);
  for (int j = 0; j < p; ++j) sum += phi[j];
  return (T(1.0) - sum) * mu;
}

// Writes the n residuals of y[0..n) with the intercept c into e (resized to
// n). r >= max(p, q); phi holds p values and theta q values (never read when
// the order is 0). When r >= n every residual is a pre-sample zero.
//
// The MA part makes the recursion a chain through the last q residuals. For
// q = 1 .. 4 the loop runs with q a constant and those residuals (and theta)
// in local arrays, which the compiler keeps in registers instead of reading
// e_{t-j} back from memory just after writing it: the same operations in the
// same order, and the same numbers.
template <int Q, typename T>
void conditional_residuals_of_ma_order(const double* y, int n, int p, int r, const T* phi,
                                       const T* theta, const T& c, vec_t<T>& e,
                                       interruption_countdown& tick) {
  T th[Q], last[Q];  // last[j] = e_{t-1-j}
  for (int j = 0; j < Q; ++j) {
    th[j] = theta[j];
    last[j] = e[r - 1 - j];
  }
  for (int t = r; t < n; ++t) {
    tick.step();
    T ar(0.0);
    for (int j = 0; j < p; ++j) ar += phi[j] * y[t - 1 - j];
    T ma(0.0);
    for (int j = 0; j < Q; ++j) ma += th[j] * last[j];
    const T now = ((y[t] - c) - ar) - ma;
    e[t] = now;
    for (int j = Q - 1; j > 0; --j) last[j] = last[j - 1];
    last[0] = now;
  }
}

template <typename T>
void conditional_residuals_with_intercept(const double* y, int n, int p, int q, int r, const T* phi,
                                          const T* theta, const T& c, vec_t<T>& e) {
  e.setConstant(n, T(0.0));
  if (r >= n) return;
  interruption_countdown tick(operation_cost<T>() * (p + q + 1));
  if (r >= q) {
    switch (q) {
      case 1:
        return conditional_residuals_of_ma_order<1>(y, n, p, r, phi, theta, c, e, tick);
      case 2:
        return conditional_residuals_of_ma_order<2>(y, n, p, r, phi, theta, c, e, tick);
      case 3:
        return conditional_residuals_of_ma_order<3>(y, n, p, r, phi, theta, c, e, tick);
      case 4:
        return conditional_residuals_of_ma_order<4>(y, n, p, r, phi, theta, c, e, tick);
      default:
        break;
    }
  }
  for (int t = r; t < n; ++t) {
    tick.step();
    T ar(0.0);
    for (int j = 0; j < p; ++j) ar += phi[j] * y[t - 1 - j];
    T ma(0.0);
    for (int j = 0; j < q; ++j) ma += theta[j] * e[t - 1 - j];
    e[t] = ((y[t] - c) - ar) - ma;
  }
}

// The same with the intercept of the level mu.
template <typename T>
void conditional_residuals_into(const double* y, int n, int p, int q, int r, const T* phi,
                                const T* theta, const T& mu, vec_t<T>& e) {
  conditional_residuals_with_intercept(y, n, p, q, r, phi, theta, arma_intercept(phi, p, mu), e);
}

}  // namespace quorvex
