// Robust (Huber) Kalman filter of an ARMA(p, q) model, one body for double and
// for jet.
//
// The filter of kernels/kalman_filter.hpp (state-space form there, state
// dimension k >= max(p, q + 1), innovation variance s^2, P in data units) with
// the bounded update: each step predicts the state, standardises the
// prediction error r = u_t / d_t with d_t^2 = P-[0][0], and lets it into the
// state only through Huber's psi at 1.55: an outlier moves the state by at
// most 1.55 P-[i][0] / d_t in component i, and the covariance reduction
// shrinks by w = psi(r) / r (Huber's psi is monotone, so w > 0: an outlier
// still reduces P, by less).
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
// All per-step storage lives in a workspace sized once per run.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/kalman_filter.hpp"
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

// Storage of one run: that of the Kalman filter. After a run, alpha and cov
// hold the last filtered state and covariance.
template <typename T>
using robust_filter_workspace = kalman_workspace<T>;

namespace detail {

// Huber's psi at k_filter_huber, on values (a jet is bounded by its value).
template <typename T>
T filter_huber_psi(const T& r) {
  const double rv = value_of(r);
  return std::abs(rv) <= k_filter_huber ? r : T(rv > 0.0 ? k_filter_huber : -k_filter_huber);
}

// The bounded update by Huber's psi on a form whose P is in data units (noise
// variance s^2), so the prediction standard deviation is d_t = sqrt(P-[0][0]);
// it writes u_t and d_t. An error of exactly zero has the weight 0: no
// information, no reduction of P.
template <typename T>
struct robust_filter_record {
  static constexpr bool freezes = false;
  T* u;
  T* d;
  bool predict_through_missing;

  bool skips(double y) const { return predict_through_missing && std::isnan(y); }
  // A missing value: the state is predicted through it without an update;
  // u_t is a zero placeholder that every sum over the errors leaves out.
  template <typename Form>
  void gap(int t, const Form& form, const kalman_workspace<T>& ws) const {
    using std::sqrt;
    d[t] = sqrt(form.level_variance(ws.cov_pred));
    u[t] = T(0.0);
  }
  template <typename Form>
  void observe(int t, double y, const Form& form, kalman_workspace<T>& ws) const {
    using std::sqrt;
    const kalman_innovation<T> in = innovate(form, y, ws);
    const T dt = sqrt(in.f);
    d[t] = dt;
    u[t] = in.v;
    bounded_update(
        form, ws, in, dt, [](const T& r) { return filter_huber_psi(r); }, 0.0);
  }
};

}  // namespace detail

// Runs the filter over y[0..n) with the given start covariance (k x k) and
// noise scale s, writing u[0..n) and d[0..n). phi and theta hold p and q
// values (never read when the order is 0). Allocates only when the workspace
// has a different k than the last run.
template <typename T>
void robust_filter_into(const double* y, Eigen::Index n, const T* phi, int p, const T* theta, int q,
                        const T& mu, int k, double s, const Eigen::MatrixXd& start_cov, T* u, T* d,
                        robust_filter_workspace<T>& ws, bool predict_through_missing = false) {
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

  const arma_state_space<T> form = arma_filter_form(phi, p, theta, q, mu, k, s * s, ws);
  ws.alpha.setConstant(T(0.0));
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) ws.cov(i, j) = T(start_cov(i, j));
  detail::robust_filter_record<T> record{u, d, predict_through_missing};
  kalman_filter(form, y, 1, static_cast<int>(n), ws, record);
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
