// The conditional and BIP residual recursions of a series with missing
// values (NaN), one body for double and for jet.
//
// The recursions of kernels/conditional_residuals.hpp and
// kernels/bip_recursion.hpp compute, at each t >= r, the one-step prediction
// yhat_t from the past and the residual y_t - yhat_t. At a missing value there
// is no residual: the recursion predicts through it without an update, as the
// Kalman filter does. The prediction is carried as the value (x_t = yhat_t)
// and the innovation as zero (e_t = 0), the conditional expectations of both
// given the past under the model, so that a gap is neither an outlier nor a
// zero of the series:
//
//   conditional  yhat_t = c + sum_j phi_j x_{t-j} + sum_j theta_j e_{t-j},
//                x_t = y_t (observed) or yhat_t (missing),
//                e_t = y_t - yhat_t (observed) or 0 (missing);
//   BIP          yhat_t = c + sum_j phi_j x_{t-j} + sigma sum_j theta_j psi(a_{t-j} / sigma),
//                x_t = y_t - a_t + sigma psi(a_t / sigma) (the cleaned value)
//                      or yhat_t (missing),
//                a_t = y_t - yhat_t (observed) or 0 (missing),
// with c = (1 - sum phi) mu. Where every value is observed these are the
// recursions of the two kernels, term for term. A missing value among the
// first r (the pre-sample values the recursion conditions on) is carried as
// the level mu, the prediction of a value with no past.
//
// The zero at a gap is a placeholder, not a residual: every criterion, scale
// and sum over the residuals leaves the gaps out (observed_entries below).
// Its partials are zero too, so a sum of a loss with rho(0) = 0, psi(0) = 0
// (least squares, the MM and BIP-MM losses) already leaves it out; an M-scale,
// a median or a count has to drop it.
#pragma once

#include <cmath>
#include <cstddef>
#include <quorvex/interruption.hpp>
#include <vector>

#include "kernels/bip_recursion.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"
#include "kernels/losses.hpp"

namespace quorvex {

// Whether y[0..n) has a missing value (NaN).
inline bool has_missing(const double* y, int n) {
  for (int t = 0; t < n; ++t)
    if (std::isnan(y[t])) return true;
  return false;
}

// The conditional residuals of y[0..n) with gaps into e (n entries, 0 at a
// gap and at t < r) and the series with its gaps carried by their
// predictions into x.
template <typename T>
void conditional_residuals_with_gaps(const double* y, int n, int p, int q, int r, const T* phi,
                                     const T* theta, const T& mu, vec_t<T>& e, vec_t<T>& x) {
  e.setConstant(n, T(0.0));
  x.resize(n);
  for (int t = 0; t < std::min(r, n); ++t) x[t] = std::isnan(y[t]) ? mu : T(y[t]);
  if (r >= n) return;
  const T c = arma_intercept(phi, p, mu);
  interruption_countdown tick(operation_cost<T>() * (p + q + 1));
  for (int t = r; t < n; ++t) {
    tick.step();
    T ar(0.0);
    for (int j = 0; j < p; ++j) ar += phi[j] * x[t - 1 - j];
    T ma(0.0);
    for (int j = 0; j < q; ++j) ma += theta[j] * e[t - 1 - j];
    const T predicted = (c + ar) + ma;
    if (std::isnan(y[t])) {
      x[t] = predicted;
    } else {
      x[t] = T(y[t]);
      e[t] = y[t] - predicted;
    }
  }
}

// The BIP residuals of y[0..n) with gaps into ws.residuals (0 at a gap and at
// t < r) and the cleaned series, its gaps carried by their predictions, into
// x. Sigma is double or T, as in bip_residuals_into.
template <typename T, typename Sigma>
void bip_residuals_with_gaps(const double* y, int n, int p, int q, int r, const T* phi,
                             const T* theta, const T& mu, const Sigma& sigma, bip_workspace<T>& ws,
                             vec_t<T>& x) {
  vec_t<T>& a = ws.residuals;
  a.setConstant(n, T(0.0));
  x.resize(n);
  for (int t = 0; t < std::min(r, n); ++t) x[t] = std::isnan(y[t]) ? mu : T(y[t]);
  if (r >= n) return;
  std::vector<T>& b = ws.bounded;  // psi(a_t / sigma): 0 at a gap and before r
  b.assign(static_cast<std::size_t>(n), T(0.0));
  const T c = arma_intercept(phi, p, mu);
  interruption_countdown tick(operation_cost<T>() * 2 * (p + q + 1));
  for (int t = r; t < n; ++t) {
    tick.step();
    T ar(0.0);
    for (int j = 0; j < p; ++j) ar += phi[j] * x[t - 1 - j];
    T ma(0.0);
    for (int j = 0; j < q; ++j) ma += theta[j] * b[t - 1 - j];
    const T predicted = (c + ar) + sigma * ma;
    if (std::isnan(y[t])) {
      x[t] = predicted;
      continue;
    }
    a[t] = y[t] - predicted;
    b[t] = psi_opt(a[t] / sigma);
    x[t] = predicted + sigma * b[t];
  }
}

// The entries of values[0..n) at the observed positions of y (y_t not NaN),
// in order, into out.
template <typename T>
void observed_entries(const double* y, const T* values, int n, std::vector<T>& out) {
  out.clear();
  for (int t = 0; t < n; ++t)
    if (!std::isnan(y[t])) out.push_back(values[t]);
}

}  // namespace quorvex
