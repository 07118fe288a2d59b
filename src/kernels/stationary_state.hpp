// The stationary distribution of the ARMA state, one body for double and for
// jet.
//
// State-space form with m >= max(p, q + 1) states (see companion_products.hpp):
//   a_{t+1} = c e_1 + F a_t + g eps_t,  eps_t of unit variance,
// with g = (1, theta_1, ..., theta_q, 0, ...) and c = (1 - sum phi) mu.
//   mean:        a* = (I - F)^{-1} c e_1, that is a*_0 = mu and
//                a*_i = mu (phi_{i+1} + ... + phi_p) for i >= 1;
//   covariance:  P* = F P* F' + g g', the discrete Lyapunov equation for unit
//                innovation variance, solved by doubling:
//                X_0 = g g', A_0 = F, X_{k+1} = X_k + A_k X_k A_k', A_{k+1} = A_k^2,
//                so X_k sums the first 2^k terms of sum_j F^j g g' F'^j.
// P* is unit-free, like the innovations of unit variance it describes. The
// doubling converges exactly when the spectral radius of F is below one, i.e.
// when the AR part is stationary; at a root on or inside the unit circle there
// is no stationary distribution and the covariance is reported as missing.
#pragma once

#include <algorithm>
#include <cmath>
#include <quorvex/interruption.hpp>

#include "kernels/companion_products.hpp"
#include "kernels/jet.hpp"

namespace quorvex {

namespace detail {

// Largest magnitude among the value or (for a jet) among one derivative
// component of a number; component -1 is the value.
inline double component_magnitude(double x, int component) {
  return component < 0 ? std::abs(x) : 0.0;
}
template <typename S, int N>
double component_magnitude(const ceres::Jet<S, N>& x, int component) {
  return component < 0 ? std::abs(x.a) : std::abs(x.v[component]);
}
inline constexpr int derivative_components(double) { return 0; }
template <typename S, int N>
constexpr int derivative_components(const ceres::Jet<S, N>&) {
  return N;
}

// Doubling steps of the Lyapunov solve: 2^64 terms of the series are far
// beyond what any stationary T with a representable spectral radius needs.
constexpr int k_lyapunov_max_doublings = 64;
// A doubling step whose increment is below this fraction of the sum, in the
// value and in every derivative component, changes nothing any more.
constexpr double k_lyapunov_tolerance = 1e-17;

}  // namespace detail

// The storage of the Lyapunov solve, kept by a filter that solves it at
// every evaluation (kernels/kalman_filter.hpp): the matrices are allocated
// once, not three times a doubling step.
template <typename T>
struct lyapunov_workspace {
  mat_t<T> a, x, product, increment, squared;
  vec_t<T> loading;
};

// The stationary covariance P* = sum_j F^j g g' F'^j of the state for unit
// innovation variance, into cov (m x m). Returns false when the series does
// not converge (the AR part is not stationary) or a value is not finite.
// The products are those of the expression a x a' and a a, each into its
// own matrix, so the numbers are those of a solve without a workspace.
template <typename T>
bool stationary_state_covariance(const T* phi, int p, const T* theta, int q, int m, mat_t<T>& cov,
                                 lyapunov_workspace<T>& w) {
  mat_t<T>& a = w.a;
  mat_t<T>& x = w.x;
  a.setZero(m, m);
  for (int i = 0; i < p; ++i) a(i, 0) = phi[i];
  for (int i = 0; i + 1 < m; ++i) a(i, i + 1) = T(1.0);
  w.loading.resize(m);
  noise_loading(theta, q, w.loading);
  x.noalias() = w.loading * w.loading.transpose();

  const int components = detail::derivative_components(T(0.0));
  bool converged = false;
  const std::int64_t doubling_work = 4 * static_cast<std::int64_t>(m) * m * m * operation_cost<T>();
  for (int k = 0; k < detail::k_lyapunov_max_doublings && !converged; ++k) {
    interruption_point(doubling_work);
    w.product.noalias() = a * x;
    w.increment.noalias() = w.product * a.transpose();
    const mat_t<T>& increment = w.increment;
    x += increment;
    converged = true;
    for (int c = -1; c < components && converged; ++c) {
      double largest_increment = 0.0, largest_sum = 0.0;
      for (Eigen::Index i = 0; i < m; ++i) {
        for (Eigen::Index j = 0; j < m; ++j) {
          largest_increment =
              std::max(largest_increment, detail::component_magnitude(increment(i, j), c));
          largest_sum = std::max(largest_sum, detail::component_magnitude(x(i, j), c));
        }
      }
      if (!std::isfinite(largest_increment) || !std::isfinite(largest_sum)) return false;
      converged = largest_increment <= detail::k_lyapunov_tolerance * largest_sum;
    }
    if (!converged) {
      w.squared.noalias() = a * a;
      a.swap(w.squared);
    }
  }
  if (!converged) return false;
  cov = x;
  return true;
}

// The same with storage of its own.
template <typename T>
bool stationary_state_covariance(const T* phi, int p, const T* theta, int q, int m, mat_t<T>& cov) {
  lyapunov_workspace<T> w;
  return stationary_state_covariance(phi, p, theta, q, m, cov, w);
}

// The stationary mean a* of the state (m entries).
template <typename T>
void stationary_state_mean(const T* phi, int p, const T& mu, vec_t<T>& a) {
  const Eigen::Index m = a.size();
  T tail(0.0);
  for (Eigen::Index i = m - 1; i >= 1; --i) {
    if (i < p) tail += phi[i];
    a[i] = mu * tail;
  }
  a[0] = mu;
}

}  // namespace quorvex
