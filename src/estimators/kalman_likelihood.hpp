// Concentrated Gaussian likelihood of an ARMA(p, q) series by a Kalman filter,
// one body for double and for jet.
//
// State-space form with m = max(p, q + 1) states:
//   state:        a_{t+1} = c + T a_t + R eps_t,   eps_t of unit variance
//   observation:  y_t     = Z' a_t
// where T is the companion matrix (first column phi, ones on the
// superdiagonal), R = (1, theta_1, ..., theta_q, 0, ...), Z = (1, 0, ..., 0)
// and c = (mu (1 - sum phi), 0, ..., 0). The filter starts from a = 0 and
// P = Toeplitz(gamma(0), ..., gamma(m - 1)) of the sample autocovariances,
// and at each step
//   predict:  a <- c + T a,            P <- T P T' + R R'
//   innovate: F = Z' P Z,  v = y_t - Z' a,  e = v / sqrt(F)
//   update:   a <- a + (P Z) v / F,    P <- P - ((P Z) Z') P / F.
// With the innovation variance concentrated out, -2 log L is, up to
// constants, the criterion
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

#include <cmath>
#include <cstdlib>
#include <vector>

#include <Eigen/Core>

#include <quorvex/records.hpp>

#include "series/residuals.hpp"

namespace quorvex {

// gamma(k) = (x_0 x_k + ... + x_{N-k-1} x_{N-1}) / (N - k) for k = 0 .. count - 1,
// with x_t = y_t - mean(y) over the whole series y of length N, and
// gamma(k) = 0 once k >= N. The divisor N - k (not N) follows the filter's
// starting covariance; the values depend on the data only.
inline std::vector<double> sample_autocovariances(const vector& y, int count) {
  const Eigen::Index big_n = y.size();
  std::vector<double> gamma(count > 0 ? static_cast<std::size_t>(count) : 0, 0.0);
  if (big_n == 0) return gamma;
  const double mean = y.sum() / static_cast<double>(big_n);
  const vector x = y.array() - mean;
  for (int k = 0; k < count && k < big_n; ++k) {
    double sum = 0.0;
    for (Eigen::Index t = 0; t + k < big_n; ++t) sum += x[t] * x[t + k];
    gamma[static_cast<std::size_t>(k)] = sum / static_cast<double>(big_n - k);
  }
  return gamma;
}

// The criterion n log(sum e_t^2) + sum log F_t for the first n values of y.
// phi holds p values, theta q values; gamma holds at least m autocovariances
// and m >= max(p, q + 1). No check of F_t: a non-positive variance gives a
// non-finite criterion, which the caller sees as it is.
template <typename T>
T kalman_criterion(const double* y, int n, const T* phi, int p, const T* theta, int q,
                   const T& mu, const std::vector<double>& gamma, int m) {
  using std::log;
  using std::sqrt;
  using index = Eigen::Index;
  const index mm = m;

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

  // Row-major m x m buffers: P, the product T P, and row 0 / column 0 of P.
  vec_t<T> a = vec_t<T>::Constant(mm, T(0.0));
  vec_t<T> cov(mm * mm), tp(mm * mm), col0(mm), row0(mm);
  for (index i = 0; i < mm; ++i)
    for (index j = 0; j < mm; ++j)
      cov[i * mm + j] = T(gamma[static_cast<std::size_t>(std::abs(i - j))]);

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
  return static_cast<double>(n) * log(sum_e2) + sum_log_f;
}

}  // namespace quorvex
