// Conditional ARMA residuals and the unpacking of solver parameter blocks,
// one body for double and for jet.
//
//   e_t = ((y_t - c) - sum_j phi_j y_{t-j}) - sum_j theta_j e_{t-j},  t >= r,
//   c = (1 - sum phi) mu  (c = mu when phi is empty),
// with e_0 .. e_{r-1} = 0 as pre-sample residuals. The MA part enters the model
// with a plus sign, so lagged residuals are subtracted. y is data: only phi,
// theta and mu carry derivatives.
#pragma once

#include <Eigen/Core>

#include <quorvex/records.hpp>

namespace quorvex {

template <typename T>
using vec_t = Eigen::Matrix<T, Eigen::Dynamic, 1>;

template <typename T>
struct param_triple {
  vec_t<T> phi;
  vec_t<T> theta;
  T mu;
};

// Copies the first p values of block 0, the first q of block 1 and the single
// value of block 2. A block of an order 0 is never dereferenced.
template <typename T>
param_triple<T> unpack_params(const arma_model& model, T const* const* blocks) {
  param_triple<T> out{vec_t<T>(model.p), vec_t<T>(model.q), blocks[2][0]};
  for (int j = 0; j < model.p; ++j) out.phi[j] = blocks[0][j];
  for (int j = 0; j < model.q; ++j) out.theta[j] = blocks[1][j];
  return out;
}

// The intercept (1 - sum phi) mu, or mu itself when phi is empty.
template <typename T>
T arma_intercept(const vec_t<T>& phi, const T& mu) {
  if (phi.size() == 0) return mu;
  T sum(0.0);
  for (Eigen::Index j = 0; j < phi.size(); ++j) sum += phi[j];
  return (T(1.0) - sum) * mu;
}

// Writes the n residuals into e (resized to n). The model must have passed
// check_model and phi, theta must hold at least p and q values.
template <typename T>
void arma_residuals_into(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta,
                         const T& mu, vec_t<T>& e) {
  const int n = model.n, p = model.p, q = model.q, r = model.r;
  e.setConstant(n, T(0.0));
  if (r >= n) return;
  const T c = arma_intercept(phi, mu);
  const double* y = model.y.data();
  for (int t = r; t < n; ++t) {
    T ar(0.0);
    for (int j = 0; j < p; ++j) ar += phi[j] * y[t - 1 - j];
    T ma(0.0);
    for (int j = 0; j < q; ++j) ma += theta[j] * e[t - 1 - j];
    e[t] = ((y[t] - c) - ar) - ma;
  }
}

template <typename T>
vec_t<T> arma_residuals(const arma_model& model, vec_t<T> phi, vec_t<T> theta, T mu) {
  vec_t<T> e;
  arma_residuals_into(model, phi, theta, mu, e);
  return e;
}

}  // namespace quorvex
