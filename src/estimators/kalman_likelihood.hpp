// Exact Gaussian likelihood of a stationary ARMA(p, q) series with its mean,
// by a Kalman filter; one body for double and for jet.
//
// State-space form with m = max(p, q + 1) states:
//   state:        a_{t+1} = c + T a_t + R eps_t,   eps_t of unit variance
//   observation:  y_t     = Z' a_t
// where T is the companion matrix (first column phi, ones on the
// superdiagonal), R = (1, theta_1, ..., theta_q, 0, ...), Z = (1, 0, ..., 0)
// and c = (mu (1 - sum phi), 0, ..., 0).
//
// The filter starts from the stationary distribution of the state, so the
// criterion is the exact likelihood with the mean estimated (the one a
// state-space ARMA fit with a constant maximises):
//   mean:        a* = (I - T)^{-1} c, that is a*_0 = mu and
//                a*_i = mu (phi_{i+1} + ... + phi_p) for i >= 1,
//                so the first prediction is mu itself;
//   covariance:  P* = T P* T' + R R', the discrete Lyapunov equation for unit
//                innovation variance, solved by doubling:
//                X_0 = R R', A_0 = T, X_{k+1} = X_k + A_k X_k A_k', A_{k+1} = A_k^2,
//                so X_k sums the first 2^k terms of sum_j T^j R R' T'^j.
// P* is unit-free, like the innovations of unit variance it describes: no
// quantity in the units of the data enters the start. The doubling converges
// exactly when the spectral radius of T is below one, i.e. when the AR part
// is stationary. Outside that region the exact likelihood does not exist (it
// tends to zero as a root approaches the unit circle from outside: the
// stationary variance of the first observations diverges), so the criterion
// is reported as not computable there, and a line search that tries such a
// point shortens its step.
//
// From the start the filter runs, at each step,
//   predict:  a <- c + T a,            P <- T P T' + R R'
//   innovate: F = Z' P Z,  v = y_t - Z' a,  e = v / sqrt(F)
//   update:   a <- a + (P Z) v / F,    P <- P - ((P Z) Z') P / F;
// the first prediction from (a*, P*) gives (a*, P*) back, as it should. With
// the innovation variance concentrated out, -2 log L is, up to constants, the
// criterion
//   n log(sum e_t^2) + sum log F_t.
//
// The products with T, R and Z are written out by hand: T has at most two
// non-zero entries per row, R R' is an outer product and Z picks index 0. Only
// terms that are structurally zero are left out, and every remaining sum has
// at most two non-zero terms, so for finite values the numbers are the ones
// the dense products give. P is kept as a full matrix (not assumed
// symmetric), since in floating point T P T' is only symmetric up to
// rounding. No storage is allocated inside the time loop.
#pragma once

#include <algorithm>
#include <cmath>

#include <ceres/jet.h>

#include <Eigen/Core>

#include <quorvex/records.hpp>

#include "series/residuals.hpp"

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

// The stationary covariance P* = sum_j T^j R R' T'^j of the state for unit
// innovation variance, written row-major into cov (m x m). Returns false when
// the series does not converge (the AR part is not stationary) or a value is
// not finite.
template <typename T>
bool stationary_state_covariance(const T* phi, int p, const T* theta, int q, int m,
                                 vec_t<T>& cov) {
  using matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
  matrix a = matrix::Zero(m, m);
  for (int i = 0; i < p; ++i) a(i, 0) = phi[i];
  for (int i = 0; i + 1 < m; ++i) a(i, i + 1) = T(1.0);
  vec_t<T> r_load = vec_t<T>::Zero(m);
  r_load[0] = T(1.0);
  for (int j = 0; j < q; ++j) r_load[j + 1] = theta[j];
  matrix x = r_load * r_load.transpose();

  const int components = detail::derivative_components(T(0.0));
  bool converged = false;
  for (int k = 0; k < detail::k_lyapunov_max_doublings && !converged; ++k) {
    const matrix increment = a * x * a.transpose();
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
    if (!converged) a = a * a;
  }
  if (!converged) return false;
  cov.resize(static_cast<Eigen::Index>(m) * m);
  for (Eigen::Index i = 0; i < m; ++i)
    for (Eigen::Index j = 0; j < m; ++j) cov[i * m + j] = x(i, j);
  return true;
}

// The criterion n log(sum e_t^2) + sum log F_t for the first n values of y,
// written into `criterion`. phi holds p values, theta q values, and
// m >= max(p, q + 1). Returns false, leaving `criterion` untouched, where the
// AR part is not stationary. No check of F_t: a non-positive variance gives a
// non-finite criterion, which the caller sees as it is.
template <typename T>
bool kalman_criterion(const double* y, int n, const T* phi, int p, const T* theta, int q,
                      const T& mu, int m, T& criterion) {
  using std::log;
  using std::sqrt;
  using index = Eigen::Index;
  const index mm = m;

  // Row-major m x m buffers: P, the product T P, and row 0 / column 0 of P.
  vec_t<T> cov, tp(mm * mm), col0(mm), row0(mm);
  if (!stationary_state_covariance(phi, p, theta, q, m, cov)) return false;

  // Intercept of the first state: mu (1 - sum phi), or mu when p = 0.
  T c = mu;
  if (p > 0) {
    T sum_phi(0.0);
    for (int j = 0; j < p; ++j) sum_phi += phi[j];
    c = (T(1.0) - sum_phi) * mu;
  }

  // R R' is constant over time; R = (1, theta, 0, ...) so only its leading
  // (q + 1) x (q + 1) corner is non-zero.
  const index nr = static_cast<index>(q) + 1;
  vec_t<T> r_load(nr), rr(nr * nr);
  r_load[0] = T(1.0);
  for (int j = 0; j < q; ++j) r_load[j + 1] = theta[j];
  for (index i = 0; i < nr; ++i)
    for (index j = 0; j < nr; ++j) rr[i * nr + j] = r_load[i] * r_load[j];

  // The stationary mean: a*_0 = mu, a*_i = mu (phi_{i+1} + ... + phi_p).
  vec_t<T> a = vec_t<T>::Constant(mm, T(0.0));
  a[0] = mu;
  {
    T tail(0.0);
    for (index i = mm - 1; i >= 1; --i) {
      if (i < p) tail += phi[i];
      a[i] = mu * tail;
    }
  }

  T sum_e2(0.0);
  T sum_log_f(0.0);
  for (int t = 0; t < n; ++t) {
    // a <- c + T a: (T a)_i = phi_i a_0 + a_{i+1}, the intercept only in row 0.
    const T a0 = a[0];
    for (index i = 0; i < mm; ++i) {
      const bool has_phi = i < p, has_shift = i + 1 < mm;
      T ta;
      if (has_phi && has_shift) ta = phi[i] * a0 + a[i + 1];
      else if (has_phi) ta = phi[i] * a0;
      else if (has_shift) ta = a[i + 1];
      else ta = T(0.0);
      a[i] = i == 0 ? c + ta : ta;
    }

    // (T P)_ik = phi_i P_0k + P_{i+1,k}.
    for (index i = 0; i < mm; ++i) {
      const bool has_phi = i < p, has_shift = i + 1 < mm;
      T* out = &tp[i * mm];
      const T* p0 = &cov[0];
      const T* p1 = has_shift ? &cov[(i + 1) * mm] : nullptr;
      if (has_phi && has_shift) {
        for (index k = 0; k < mm; ++k) out[k] = phi[i] * p0[k] + p1[k];
      } else if (has_phi) {
        for (index k = 0; k < mm; ++k) out[k] = phi[i] * p0[k];
      } else if (has_shift) {
        for (index k = 0; k < mm; ++k) out[k] = p1[k];
      } else {
        for (index k = 0; k < mm; ++k) out[k] = T(0.0);
      }
    }
    // P <- (T P) T' + R R': ((T P) T')_ij = (T P)_i0 phi_j + (T P)_{i,j+1}.
    for (index i = 0; i < mm; ++i) {
      const T* row = &tp[i * mm];
      T* out = &cov[i * mm];
      for (index j = 0; j < mm; ++j) {
        const bool has_phi = j < p, has_shift = j + 1 < mm;
        T tpt;
        if (has_phi && has_shift) tpt = row[0] * phi[j] + row[j + 1];
        else if (has_phi) tpt = row[0] * phi[j];
        else if (has_shift) tpt = row[j + 1];
        else tpt = T(0.0);
        out[j] = (i < nr && j < nr) ? tpt + rr[i * nr + j] : tpt;
      }
    }

    // Innovation and its variance: F = Z' P Z = P_00, v = y_t - a_0.
    const T f = cov[0];
    const T v = y[t] - a[0];
    const T e = v / sqrt(f);
    sum_e2 += e * e;
    sum_log_f += log(f);

    // Update with the old P throughout: P Z is column 0, Z' P is row 0.
    for (index i = 0; i < mm; ++i) {
      col0[i] = cov[i * mm];
      row0[i] = cov[i];
    }
    for (index i = 0; i < mm; ++i) a[i] = a[i] + (col0[i] * v) / f;
    for (index i = 0; i < mm; ++i) {
      T* out = &cov[i * mm];
      for (index j = 0; j < mm; ++j) out[j] = out[j] - (col0[i] * row0[j]) / f;
    }
  }
  criterion = static_cast<double>(n) * log(sum_e2) + sum_log_f;
  return true;
}

}  // namespace quorvex
