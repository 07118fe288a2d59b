// Pieces the criteria share: their reusable storage, the M-scale solved to
// rounding in both number types, and the residuals of the two recursions on
// a series with or without gaps.
#pragma once

#include <cstddef>
#include <vector>

#include "kernels/bip_recursion.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/jet.hpp"
#include "kernels/m_scale_to_precision.hpp"
#include "kernels/robust_filter.hpp"
#include "kernels/steady_state_innovations.hpp"
#include "kernels/workspace.hpp"

namespace quorvex::criterion_parts {

template <typename T>
struct buffers {
  vec_t<T> residuals, d, u_tilde;
  vec_t<T> filled;      // a series with gaps: the values the recursion carries
  std::vector<T> kept;  // a series with gaps: the residuals at observed values
  bip_workspace<T> bip;
  kalman_workspace<T> kalman;
  robust_filter_workspace<T> filter;
  std::vector<double> values, scratch;
  double warm_scale = 0.0;  // the last M-scale solved, the next one's start
};

// The full-precision M-scale, double and jet forms with one signature,
// started from the last solution (`warm`, updated; 0 for none).
template <typename Rho, typename Psi>
double precise_scale(const double* x, std::size_t n, Rho rho, Psi psi, double delta,
                     std::vector<double>&, std::vector<double>& scratch, double& warm) {
  const double s = m_scale_to_precision(x, n, rho, psi, delta, scratch, nullptr, warm);
  warm = s;
  return s;
}
template <typename Rho, typename Psi, int N>
ceres::Jet<double, N> precise_scale(const ceres::Jet<double, N>* x, std::size_t n, Rho rho, Psi psi,
                                    double delta, std::vector<double>& values,
                                    std::vector<double>& scratch, double& warm) {
  const ceres::Jet<double, N> s =
      m_scale_to_precision(x, n, rho, psi, delta, values, scratch, warm);
  warm = s.a;
  return s;
}

// The S M-scale (rho_opt_s, delta 1.625) of x[0..n), solved to rounding.
template <typename T>
T s_scale(const T* x, std::size_t n, buffers<T>& b) {
  return precise_scale(
      x, n, [](double u) { return rho_opt_s(u); }, psi_opt_s, k_opt_s_scale_delta, b.values,
      b.scratch, b.warm_scale);
}

// The conditional residuals of the model's series into b.residuals (a gap
// carries the recursion's prediction, kernels/gap_recursions.hpp).
template <typename T>
void conditional_residuals(const arma_model& model, bool gaps, const T* phi, const T* theta,
                           const T& mu, buffers<T>& b) {
  const double* y = model.y.data();
  if (gaps) {
    conditional_residuals_with_gaps(y, model.n, model.p, model.q, model.r, phi, theta, mu,
                                    b.residuals, b.filled);
  } else {
    conditional_residuals_into(y, model.n, model.p, model.q, model.r, phi, theta, mu, b.residuals);
  }
}

// The BIP residuals at `sigma` (double or T) into b.bip.residuals.
template <typename T, typename Sigma>
void bip_residuals(const arma_model& model, bool gaps, const T* phi, const T* theta, const T& mu,
                   const Sigma& sigma, buffers<T>& b) {
  const double* y = model.y.data();
  if (gaps) {
    bip_residuals_with_gaps(y, model.n, model.p, model.q, model.r, phi, theta, mu, sigma, b.bip,
                            b.filled);
  } else {
    bip_residuals_into(y, model.n, model.p, model.q, model.r, phi, theta, mu, sigma, b.bip);
  }
}

}  // namespace quorvex::criterion_parts
