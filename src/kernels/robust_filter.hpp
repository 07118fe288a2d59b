// Robust (Huber) Kalman filter of an ARMA(p, q) model, one body for double and
// for jet.
//
// State-space form with state dimension k >= max(p, q + 1):
//   alpha_t = F alpha_{t-1} + c + g e_t,   y_t = alpha_t[0],
//   F[i][0] = phi_{i+1} (i < p), F[i][i+1] = 1 (shift), all else 0;
//   g = (1, theta_1, ..., theta_q, 0, ...);  c = ((1 - sum phi) mu, 0, ..., 0).
// Each step predicts the state, standardises the prediction error
// r = u_t / d_t with d_t^2 = P-[0][0], and lets it into the state only through
// Huber's psi at 1.55: an outlier moves the state by at most 1.55 P-[i][0] / d_t
// in component i, and the covariance reduction shrinks by w = psi(r) / r.
// The filter starts at alpha = 0 with a covariance made of autocovariances of
// the series after its deviations from the median are clipped to +-1.345
// scale units, so that outliers do not inflate the start either; clipping in
// units of a robust scale of the series (rather than in the units the data
// happen to come in) keeps the start, and everything built on the filter,
// equivariant under a change of units. The first observation is not
// filtered: u_0 = 0, d_0 = 1. With predict_through_missing, a missing value
// (NaN) is predicted through without an update, as by the Kalman filter, and
// its u_t is a zero placeholder; without it a NaN observation is filtered
// like any other (its weight, and the covariance from then on, are NaN).
//
// The products with F are those of kernels/companion_products.hpp. All
// per-step storage lives in a workspace sized once per run.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <quorvex/interruption.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {

// Deviations from the median are clipped to [-1.345, 1.345] scale units.
constexpr double k_autocovariance_clip = 1.345;
// Huber constant of the state update.
constexpr double k_filter_huber = 1.55;

// rows x cols Toeplitz matrix of gamma(|i - j|), where gamma(l) is the mean of
// the l-lag products of h_t = clip(x_t - median(x), +-1.345 scale) over its
// own count m - l (gamma(l) = 0 for l >= m, and every entry is 0 when x is
// empty). `scale` is a robust scale of x in its own units; a scale that is
// zero or not finite (a degenerate series) clips at +-1.345 as it stands.
template <typename T>
mat_t<T> robust_autocovariance_matrix(const T* x, Eigen::Index m, Eigen::Index rows,
                                      Eigen::Index cols, double scale = 1.0) {
  const double bound = k_autocovariance_clip * (std::isfinite(scale) && scale > 0.0 ? scale : 1.0);
  mat_t<T> out = mat_t<T>::Zero(rows, cols);
  if (m == 0) return out;

  std::vector<T> h(x, x + m);
  const T med = median_in_place(h.begin(), h.end());
  for (Eigen::Index t = 0; t < m; ++t) {
    h[t] = x[t] - med;
    if (!(std::abs(value_of(h[t])) <= bound)) {
      h[t] = T(value_of(h[t]) > 0.0 ? bound : -bound);
    }
  }

  const Eigen::Index lags = std::min(std::max(rows, cols), m);
  std::vector<T> gamma(lags, T(0.0));
  for (Eigen::Index lag = 0; lag < lags; ++lag) {
    T sum(0.0);
    for (Eigen::Index t = 0; t + lag < m; ++t) sum += h[t] * h[t + lag];
    gamma[lag] = sum / static_cast<double>(m - lag);
  }
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) {
      const Eigen::Index lag = i > j ? i - j : j - i;
      if (lag < lags) out(i, j) = gamma[lag];
    }
  }
  return out;
}

template <typename T>
mat_t<T> robust_autocovariance_matrix(const vec_t<T>& x, Eigen::Index rows, Eigen::Index cols,
                                      double scale = 1.0) {
  return robust_autocovariance_matrix(x.data(), x.size(), rows, cols, scale);
}

// Storage of one run. After a run, alpha and cov hold the last filtered state
// and covariance.
template <typename T>
struct robust_filter_workspace {
  vec_t<T> g;           // noise loading
  vec_t<T> alpha;       // filtered state
  vec_t<T> alpha_pred;  // predicted state
  mat_t<T> cov;         // filtered covariance P
  mat_t<T> cov_pred;    // predicted covariance P-
  mat_t<T> f_cov;       // F P

  void resize(Eigen::Index k) {
    g.resize(k);
    alpha.resize(k);
    alpha_pred.resize(k);
    cov.resize(k, k);
    cov_pred.resize(k, k);
    f_cov.resize(k, k);
  }
};

// Runs the filter over y[0..n) with the given start covariance (k x k) and
// noise scale s, writing u[0..n) and d[0..n). phi and theta hold p and q
// values (never read when the order is 0). Allocates only when the workspace
// has a different k than the last run.
template <typename T>
void robust_filter_into(const double* y, Eigen::Index n, const T* phi, int p, const T* theta, int q,
                        const T& mu, int k, double s, const Eigen::MatrixXd& start_cov, T* u, T* d,
                        robust_filter_workspace<T>& ws, bool predict_through_missing = false) {
  using std::sqrt;
  if (p < 0 || q < 0 || k < p || k < q + 1) {
    throw std::invalid_argument("state dimension k = " + std::to_string(k) +
                                " is below max(p, q + 1) for p = " + std::to_string(p) +
                                ", q = " + std::to_string(q) + ".");
  }
  if (start_cov.rows() != k || start_cov.cols() != k) {
    throw std::invalid_argument("the start covariance is not " + std::to_string(k) + " x " +
                                std::to_string(k) + ".");
  }
  if (n <= 0) return;
  u[0] = T(0.0);
  d[0] = T(1.0);
  if (n == 1) return;

  ws.resize(k);
  noise_loading(theta, q, ws.g);
  const T c0 = arma_intercept(phi, p, mu);
  const double s2 = s * s;

  ws.alpha.setConstant(T(0.0));
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) ws.cov(i, j) = T(start_cov(i, j));

  vec_t<T>& g = ws.g;
  vec_t<T>& a = ws.alpha;
  vec_t<T>& ap = ws.alpha_pred;
  mat_t<T>& P = ws.cov;
  mat_t<T>& Pp = ws.cov_pred;
  mat_t<T>& FP = ws.f_cov;

  interruption_countdown tick(operation_cost<T>() * 3 * (k + 1) * (k + 1));
  for (Eigen::Index t = 1; t < n; ++t) {
    tick.step();
    // Prediction: alpha- = F alpha + c, P- = F P F' + s^2 g g'.
    predict_state(phi, p, c0, a, ap);
    propagate_covariance(phi, p, P, FP, Pp);
    for (int i = 0; i < k; ++i) {
      const T s2_gi = s2 * g[i];
      for (int j = 0; j < k; ++j) Pp(i, j) += s2_gi * g[j];
    }

    // Standardised prediction error and its Huber bound.
    const T dt = sqrt(Pp(0, 0));
    if (predict_through_missing && std::isnan(y[t])) {
      // A missing value: the state is predicted through it without an
      // update; u_t is a zero placeholder that every sum over the errors
      // leaves out.
      d[t] = dt;
      u[t] = T(0.0);
      a = ap;
      P = Pp;
      continue;
    }
    const T ut = y[t] - ap[0];
    d[t] = dt;
    u[t] = ut;
    const T r = ut / dt;
    const double rv = value_of(r);
    const T psi =
        std::abs(rv) <= k_filter_huber ? r : T(rv > 0.0 ? k_filter_huber : -k_filter_huber);
    // w = psi(r) / r: 1 inside the bound, 1.55 / |r| beyond it, 0 for an
    // exactly zero error (no information, no reduction). NaN r is non-zero.
    const T w = rv == 0.0 ? T(0.0) : psi / r;

    // Updates from the first column of P-.
    for (int i = 0; i < k; ++i) a[i] = ap[i] + psi * Pp(i, 0) / dt;
    const T d2 = dt * dt;
    for (int i = 0; i < k; ++i) {
      const T w_pi = w * Pp(i, 0);
      for (int j = 0; j < k; ++j) P(i, j) = Pp(i, j) - w_pi * Pp(j, 0) / d2;
    }
  }
}

// The filter with the start covariance robust_autocovariance_matrix(y, k, k, s):
// returns (u, d), both of length n = y.size().
template <typename T>
std::pair<vec_t<T>, vec_t<T>> robust_filter(const Eigen::VectorXd& y, const vec_t<T>& phi,
                                            const vec_t<T>& theta, const T& mu, int k, double s) {
  const int p = static_cast<int>(phi.size());
  const int q = static_cast<int>(theta.size());
  const Eigen::MatrixXd start =
      k >= 0 ? robust_autocovariance_matrix(y, k, k, s) : Eigen::MatrixXd();
  std::pair<vec_t<T>, vec_t<T>> out{vec_t<T>(y.size()), vec_t<T>(y.size())};
  robust_filter_workspace<T> ws;
  robust_filter_into(y.data(), y.size(), phi.data(), p, theta.data(), q, mu, k, s, start,
                     out.first.data(), out.second.data(), ws);
  return out;
}

}  // namespace quorvex
