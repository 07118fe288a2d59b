// The model-level forms of the residual recursion: the unpacking of the
// solver's parameter blocks into (phi, theta, mu), and the conditional
// residuals of a model at a parameter triple. One body for double and jet.
#pragma once

#include <quorvex/records.hpp>

#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"

namespace quorvex {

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

// The n residuals of the model's first n values, into e. The model must have
// passed check_model; phi and theta must hold at least p and q values. The
// intercept sums every entry of phi, the recursion reads the first p.
template <typename T>
void arma_residuals_into(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta,
                         const T& mu, vec_t<T>& e) {
  const T c = arma_intercept(phi.data(), static_cast<int>(phi.size()), mu);
  conditional_residuals_with_intercept(model.y.data(), model.n, model.p, model.q, model.r,
                                       phi.data(), theta.data(), c, e);
}

template <typename T>
vec_t<T> arma_residuals(const arma_model& model, vec_t<T> phi, vec_t<T> theta, T mu) {
  vec_t<T> e;
  arma_residuals_into(model, phi, theta, mu, e);
  return e;
}

}  // namespace quorvex
