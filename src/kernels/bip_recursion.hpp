// Bounded innovation propagation (BIP): the residual recursion, the scale it
// runs at during the BIP-S stage, and the two objectives minimised by the BIP
// stages of the BIP-MM estimator. One body for double and for jet.
//
// Residuals. With psi = psi_opt (x on |x| <= 2, 0 beyond |x| = 3) and
// c = (1 - sum phi) mu (c = mu when phi is empty), for t = r .. n-1
//
//   a_t = y_t - c - sum_j phi_j (y_{t-j} - a_{t-j})
//             - sigma sum_j theta_j psi(a_{t-j} / sigma)
//             - sigma sum_j phi_j psi(a_{t-j} / sigma),
//
// and a_0 .. a_{r-1} = 0 as pre-sample residuals. Rearranged this is the
// ordinary conditional residual in which every past residual that feeds back
// through the MA part is replaced by its bounded copy sigma psi(a / sigma), and
// the AR part sees the observations cleaned by a - sigma psi(a / sigma). While
// every |a / sigma| <= 2 the recursion is the ordinary one; an innovation with
// |a / sigma| > 3 is not fed back at all, so an isolated outlier spoils only
// its own residual.
//
// Scale of the BIP-S stage (series_scale is the robust scale of the series,
// the model's sigma). The weights lambda_0 = 1,
//   lambda_k = sum_{j=1..min(p,k)} phi_j lambda_{k-j} - theta_k   (theta_k = 0, k > q),
// are the coefficients of the innovation expansion; with
// S = lambda_1^2 + ... + lambda_{99-p}^2 the scale is
//   sigma_b = series_scale / (1 + 0.8725^2 S),
// which shrinks the model's scale of the series towards the scale of the
// innovations (divided by the factor itself, not by its square root).
//
// Objectives. The BIP-S stage's, bip_s_objective, is the M-scale (rho_opt_s,
// delta 1.625) of the BIP residuals at sigma_b over all n entries, pre-sample
// zeros included; the BIP-MM stage's, bip_rho_sum, is
// sum_t rho_opt(a_t / sigma) at a fixed sigma, not divided by n.
//
// Bounding constant. The feedback sigma psi(a / sigma) is the bounding
// function eta(u) = psi(u) at the scale sigma. A tighter one,
//   eta_cb(u) = cb psi(u / cb)   (u on |u| <= 2 cb, zero beyond 3 cb),
// is the same recursion run at the scale cb sigma, since
// sigma eta_cb(a / sigma) = (cb sigma) psi(a / (cb sigma)). bip_rho_sum
// takes cb as `bound` (default 1, the recursion above, bit for bit: the
// recursion scale bound * sigma is then sigma itself) and keeps the loss at
// sigma: sum_t rho_opt(a_t / sigma) with a_t from the recursion at cb sigma.
//
// The kernels read the series y[0..n) with orders p, q and r >= max(p, q);
// phi and theta hold p and q values. Data and constants enter the jet form
// with zero partials; the derivatives flow through phi, theta and mu, through
// the weights into sigma_b, through psi and through the M-scale iteration or
// the loss sum.
#pragma once

#include <cstddef>
#include <quorvex/interruption.hpp>
#include <vector>

#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"

namespace quorvex {

// 0.8725^2: consistency factor of the innovation-scale correction.
constexpr double k_bip_kappa_squared = 0.7612562500000001;
// The weight buffer has p + 100 entries; positions p + 1 .. 99 are computed,
// so it holds MA orders up to 99 (theta_j sits at p + j).
constexpr int k_bip_weight_span = 100;
constexpr int k_bip_last_weight = k_bip_weight_span - 1;
constexpr int k_bip_max_q = k_bip_last_weight;

// Reusable storage of one number type, so that the cost functors evaluate the
// objectives without allocating once the buffers have grown to size.
template <typename T>
struct bip_workspace {
  vec_t<T> residuals;         // a_0 .. a_{n-1}
  std::vector<T> bounded;     // psi(a_t / sigma), computed once per t
  std::vector<T> weights;     // the weight buffer L of bip_sigma
  std::vector<T> scale_work;  // median scratch of the M-scale
};

// Writes the n BIP residuals into ws.residuals, handing each a_t (t >= r) to
// `stop` as soon as it is computed: when stop(a_t) returns true the recursion
// ends there (the later residuals are left at zero) and the call returns
// false. A search that rejects a point on a partial sum of the residuals
// (robust_start's screen) so skips the rest of its recursion. Sigma is double
// (a fixed scale) or T (sigma_b, which carries derivatives in the BIP-S stage).
template <typename T, typename Sigma, typename Stop>
bool bip_residuals_until(const double* y, int n, int p, int q, int r, const T* phi, const T* theta,
                         const T& mu, const Sigma& sigma, bip_workspace<T>& ws, Stop&& stop) {
  vec_t<T>& a = ws.residuals;
  a.setConstant(n, T(0.0));
  if (r >= n) return true;
  // psi of each residual is needed by up to max(p, q) later steps: keep it.
  std::vector<T>& b = ws.bounded;
  b.assign(static_cast<std::size_t>(n), T(0.0));
  for (int t = 0; t < r; ++t) b[t] = psi_opt(a[t] / sigma);

  const T c = arma_intercept(phi, p, mu);
  interruption_countdown tick(operation_cost<T>() * 2 * (p + q + 1));
  for (int t = r; t < n; ++t) {
    tick.step();
    T cleaned_ar(0.0);
    for (int j = 0; j < p; ++j) cleaned_ar += phi[j] * (y[t - 1 - j] - a[t - 1 - j]);
    T value = (y[t] - c) - cleaned_ar;
    if (q > 0) {
      T ma(0.0);
      for (int j = 0; j < q; ++j) ma += theta[j] * b[t - 1 - j];
      value -= sigma * ma;
    }
    if (p > 0) {
      T ar(0.0);
      for (int j = 0; j < p; ++j) ar += phi[j] * b[t - 1 - j];
      value -= sigma * ar;
    }
    a[t] = value;
    b[t] = psi_opt(value / sigma);
    if (stop(value)) return false;
  }
  return true;
}

// All n BIP residuals into ws.residuals.
template <typename T, typename Sigma>
void bip_residuals_into(const double* y, int n, int p, int q, int r, const T* phi, const T* theta,
                        const T& mu, const Sigma& sigma, bip_workspace<T>& ws) {
  bip_residuals_until(y, n, p, q, r, phi, theta, mu, sigma, ws, [](const T&) { return false; });
}

// The scale sigma_b of the BIP-S stage. The weight buffer L has p + 100
// entries: p zeros, L[p] = lambda_0 = 1, then L[p + k] = lambda_k for
// k = 1 .. 99 - p (positions up to 99); the later entries stay zero. theta_k is
// read directly for k <= q instead of being copied into a buffer of its own,
// so nothing is ever written outside L whatever q is.
template <typename T>
T bip_sigma(int p, int q, const T* phi, const T* theta, double series_scale,
            std::vector<T>& weights) {
  weights.assign(static_cast<std::size_t>(p) + k_bip_weight_span, T(0.0));
  weights[p] = T(1.0);
  T sum_squares(0.0);
  for (int i = p + 1; i <= k_bip_last_weight; ++i) {
    const int k = i - p;
    // L[i - j] is zero for j > k (the p zeros ahead of L[p]); those terms add nothing.
    T value(0.0);
    for (int j = 1; j <= p && j <= k; ++j) value += phi[j - 1] * weights[i - j];
    if (k <= q) value -= theta[k - 1];
    weights[i] = value;
    sum_squares += value * value;
  }
  return series_scale / (T(1.0) + k_bip_kappa_squared * sum_squares);
}

// M-scale of the BIP residuals at sigma_b.
template <typename T>
T bip_s_objective(const double* y, int n, int p, int q, int r, const T* phi, const T* theta,
                  const T& mu, double series_scale, bip_workspace<T>& ws) {
  const T sigma_b = bip_sigma(p, q, phi, theta, series_scale, ws.weights);
  bip_residuals_into(y, n, p, q, r, phi, theta, mu, sigma_b, ws);
  return m_scale_of(
      ws.residuals.data(), static_cast<std::size_t>(ws.residuals.size()),
      [](const T& u) { return rho_opt_s(u); }, T(k_opt_s_scale_delta), ws.scale_work);
}

// Sum of rho_opt of the standardised BIP residuals at the fixed scale sigma,
// the recursion bounded by eta_cb with cb = bound.
template <typename T>
T bip_rho_sum(const double* y, int n, int p, int q, int r, const T* phi, const T* theta,
              const T& mu, double sigma, bip_workspace<T>& ws, double bound = 1.0) {
  bip_residuals_into(y, n, p, q, r, phi, theta, mu, bound * sigma, ws);
  T sum(0.0);
  for (Eigen::Index t = 0; t < ws.residuals.size(); ++t) sum += rho_opt(ws.residuals[t] / sigma);
  return sum;
}

}  // namespace quorvex
