// The model-level forms of the BIP kernels (kernels/bip_recursion.hpp): the
// series, orders and robust scale come from the model, the parameters from
// vectors. One body for double and for jet.
#pragma once

#include <quorvex/records.hpp>
#include <utility>
#include <vector>

#include "kernels/bip_recursion.hpp"

namespace quorvex {

// The n BIP residuals at the scale sigma (double, or a jet that carries
// derivatives).
template <typename T, typename Sigma>
void bip_residuals_into(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta,
                        const T& mu, const Sigma& sigma, bip_workspace<T>& ws) {
  bip_residuals_into(model.y.data(), model.n, model.p, model.q, model.r, phi.data(), theta.data(),
                     mu, sigma, ws);
}

template <typename T, typename Sigma>
vec_t<T> bip_residuals(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta,
                       const T& mu, const Sigma& sigma) {
  bip_workspace<T> ws;
  bip_residuals_into(model, phi, theta, mu, sigma, ws);
  return std::move(ws.residuals);
}

// sigma_b from the model's robust scale sigma; `weights` receives the weight
// buffer.
template <typename T>
T bip_sigma(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta,
            std::vector<T>& weights) {
  return bip_sigma(model.p, model.q, phi.data(), theta.data(), model.sigma, weights);
}

template <typename T>
T bip_sigma(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta) {
  std::vector<T> weights;
  return bip_sigma(model, phi, theta, weights);
}

template <typename T>
T bip_s_objective(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta, const T& mu,
                  bip_workspace<T>& ws) {
  return bip_s_objective(model.y.data(), model.n, model.p, model.q, model.r, phi.data(),
                         theta.data(), mu, model.sigma, ws);
}

template <typename T>
T bip_s_objective(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta,
                  const T& mu) {
  bip_workspace<T> ws;
  return bip_s_objective(model, phi, theta, mu, ws);
}

template <typename T>
T bip_rho_sum(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta, const T& mu,
              double sigma, bip_workspace<T>& ws) {
  return bip_rho_sum(model.y.data(), model.n, model.p, model.q, model.r, phi.data(), theta.data(),
                     mu, sigma, ws);
}

template <typename T>
T bip_rho_sum(const arma_model& model, const vec_t<T>& phi, const vec_t<T>& theta, const T& mu,
              double sigma) {
  bip_workspace<T> ws;
  return bip_rho_sum(model, phi, theta, mu, sigma, ws);
}

}  // namespace quorvex
