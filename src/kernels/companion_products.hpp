// The products of the ARMA state-space form that the Kalman filter of the
// library (kernels/kalman_filter.hpp) and the forecasts need, one body for
// double and for jet.
//
// With k >= max(p, q + 1) states the transition F is the companion matrix of
// phi: F[i][0] = phi_{i+1} for i < p, F[i][i+1] = 1 (the shift), every other
// entry 0. It is sparse, so the products are written out: every entry has at
// most two non-zero terms,
//   (F a)_i     = phi_{i+1} a_0 + a_{i+1},
//   (F P)_ij    = phi_{i+1} P_0j + P_{i+1,j},
//   (F P F')_ij = (F P)_i0 phi_{j+1} + (F P)_{i,j+1},
// which makes them equal, for finite values, to the dense products in the same
// order of evaluation, at O(k^2) instead of O(k^3) per step. Terms that are
// structurally zero are left out rather than multiplied, so no 0 * inf = NaN
// appears where the dense product has a true zero.
#pragma once

#include "kernels/jet.hpp"

namespace quorvex {

// out = c e_1 + F a, the one-step prediction of the state, where c is the
// intercept of the observation equation (kernels/conditional_residuals.hpp).
// The first k entries of a, read through a(i), into out(0 .. k): a column
// or row of a matrix too, with nothing allocated; out must not share
// storage with a.
template <typename T, typename In, typename Out>
void predict_state_into(const T* phi, int p, const T& intercept, int k, const In& a, Out&& out) {
  for (int i = 0; i < k; ++i) {
    T v(0.0);
    if (i < p) v = phi[i] * a(0);
    if (i + 1 < k) v = i < p ? v + a(i + 1) : a(i + 1);
    out(i) = v;
  }
  out(0) += intercept;
}

template <typename T>
void predict_state(const T* phi, int p, const T& intercept, const vec_t<T>& a, vec_t<T>& out) {
  predict_state_into(phi, p, intercept, static_cast<int>(a.size()), a, out);
}

// out = F P F', through the workspace f_p = F P (all k x k).
template <typename T>
void propagate_covariance(const T* phi, int p, const mat_t<T>& cov, mat_t<T>& f_p, mat_t<T>& out) {
  const int k = static_cast<int>(cov.rows());
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      T v(0.0);
      if (i < p) v = phi[i] * cov(0, j);
      if (i + 1 < k) v = i < p ? v + cov(i + 1, j) : cov(i + 1, j);
      f_p(i, j) = v;
    }
  }
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      T v(0.0);
      if (j < p) v = f_p(i, 0) * phi[j];
      if (j + 1 < k) v = j < p ? v + f_p(i, j + 1) : f_p(i, j + 1);
      out(i, j) = v;
    }
  }
}

// out = F P F' + s^2 g g', the predicted state covariance at innovation
// variance s^2 (1 by default: P in units of the innovation variance), through
// the workspace f_p. g is the noise loading of q MA coefficients: only the
// leading (q + 1) x (q + 1) corner of g g' is non-zero.
template <typename T>
void predict_covariance(const T* phi, int p, int q, const vec_t<T>& g, const mat_t<T>& cov,
                        mat_t<T>& f_p, mat_t<T>& out, double noise_variance = 1.0) {
  propagate_covariance(phi, p, cov, f_p, out);
  for (int i = 0; i <= q; ++i) {
    const T s2_gi = noise_variance * g[i];
    for (int j = 0; j <= q; ++j) out(i, j) += s2_gi * g[j];
  }
}

// The noise loading (1, theta_1, ..., theta_q, 0, ...) of k states.
template <typename T>
void noise_loading(const T* theta, int q, vec_t<T>& g) {
  g.setConstant(T(0.0));
  g[0] = T(1.0);
  for (int j = 0; j < q; ++j) g[j + 1] = theta[j];
}

}  // namespace quorvex
