// The state-space form of an ARIMA(p, d, q) model in the levels of the series,
// with the integration in the state, and the cleaning filter run on it.
//
// With w_t = (1 - B)^d y_t following the ARMA(p, q) model with mean mu (for
// d > 0 the mean of the differences, a drift), and (1 - B)^d = 1 - sum c_j B^j
// (d = 1: c = (1); d = 2: c = (2, -1)), the level is
//   y_t = w_t + c_1 y_{t-1} + ... + c_d y_{t-d}.
// The state s_t = (a_t; y_{t-1}, ..., y_{t-d}) stacks the m ARMA states of w
// (kernels/companion_products.hpp, a_t[0] = w_t) on the d previous levels; then
//   y_t     = Z' s_t,            Z = e_1 + sum_j c_j e_{m+j},
//   s_{t+1} = T s_t + (c_0 e_1) + G eps_{t+1},  G = (g; 0),
// where T acts as F on a and moves the levels down by one, its first level
// row being Z' (the new previous level is the current one): T s = (F a; Z' s,
// y_{t-1}, ..., y_{t-d+1}). Its products are written out, O(k^2) per step for
// k = m + d states.
//
// A seasonal integration (1 - B)^d (1 - B^s)^D is the same form with the
// d + s D coefficients of the product in c (integration_coefficients) and the
// last d + s D levels in the state: d below stands for the degree of the
// integration polynomial.
//
// Start. Conditioning on the first d levels (the exact likelihood of the
// differences, the diffuse start of an integrated model): at t = d the levels
// y_{d-1} .. y_0 are known (zero variance) and a_d has the stationary
// distribution of the ARMA state.
//
// Cleaning filter. The Kalman filter of kernels/kalman_filter.hpp on this form,
// with the bounded update of kernels/cleaning_filter.hpp (psi_opt of the
// standardised prediction error): an observation beyond 3 prediction standard
// deviations leaves the state at its prediction. A missing level (NaN; the
// fits reject gaps in an integrated series) is predicted through. Because the
// previous levels are in the state, what enters the next prediction is the
// filtered level, not the observation: an additive outlier in the levels is
// one outlier, where differencing the series first would turn it into d + 1
// consecutive ones.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "kernels/cleaning_filter.hpp"
#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/kalman_filter.hpp"
#include "kernels/stationary_state.hpp"

namespace quorvex {

// The coefficients c_1 .. c_r of y_t = w_t + sum c_j y_{t-j}, where the
// integration polynomial delta(B) = (1 - B)^d (1 - B^s)^D = 1 - sum c_j B^j
// has degree r = d + s D (d in 0 .. 2, D in 0 .. 2; s > 0 when D > 0). The
// product of integer polynomials is exact in double.
inline Eigen::VectorXd integration_coefficients(int d, int D = 0, int s = 0) {
  if (D == 0) {
    Eigen::VectorXd c(d);
    if (d == 1) c[0] = 1.0;
    if (d == 2) {
      c[0] = 2.0;
      c[1] = -1.0;
    }
    return c;
  }
  Eigen::VectorXd delta = Eigen::VectorXd::Zero(d + s * D + 1);  // delta_0 .. delta_r
  delta[0] = 1.0;
  int degree = 0;
  const auto times = [&](int lag) {  // delta(B) (1 - B^lag)
    for (int j = degree; j >= 0; --j) delta[j + lag] -= delta[j];
    degree += lag;
  };
  for (int round = 0; round < d; ++round) times(1);
  for (int round = 0; round < D; ++round) times(s);
  return -delta.tail(degree);
}

// (1 - B)^d y: the n - d differences of y; then (1 - B^s)^D of those, n - d -
// s D values.
inline Eigen::VectorXd difference(const Eigen::VectorXd& y, int d, int D = 0, int s = 0) {
  Eigen::VectorXd w = y;
  for (int round = 0; round < d; ++round) {
    const Eigen::Index n = w.size();
    if (n < 2) return Eigen::VectorXd(0);
    w = (w.tail(n - 1) - w.head(n - 1)).eval();
  }
  for (int round = 0; round < D; ++round) {
    const Eigen::Index n = w.size();
    if (n <= s) return Eigen::VectorXd(0);
    w = (w.tail(n - s) - w.head(n - s)).eval();
  }
  return w;
}

// The integrated state-space form: m ARMA states of w and d levels.
struct integrated_form {
  const double* phi;
  int p;
  int m;
  Eigen::VectorXd c;  // integration coefficients, d entries
  double intercept;   // (1 - sum phi) mu, the intercept of w

  int d() const { return static_cast<int>(c.size()); }
  int size() const { return m + d(); }

  // Z' s: the level the state implies.
  template <typename Vector>
  double level(const Vector& s) const {
    double out = s(0);
    for (int j = 0; j < d(); ++j) out += c[j] * s(m + j);
    return out;
  }

  // out = T s + intercept e_1 for a vector s (a column or row of a matrix
  // too) into out, which must not share storage with s: F by its companion
  // rows on the ARMA block, the new level Z' s, the shift of the levels.
  // Nothing is allocated, so the covariance's prediction below costs its
  // O(k^2) products alone.
  template <typename In, typename Out>
  void transition_into(const In& s, Out&& out, double intercept_of_w) const {
    predict_state_into(phi, p, intercept_of_w, m, s, out);
    if (d() > 0) {
      out(m) = level(s);
      for (int j = 1; j < d(); ++j) out(m + j) = s(m + j - 1);
    }
  }

  // out = T s (+ the intercept of w when `with_intercept`).
  void transition(const Eigen::VectorXd& s, Eigen::VectorXd& out, bool with_intercept) const {
    out.resize(size());
    transition_into(s, out, with_intercept ? intercept : 0.0);
  }

  // out = T P T' + G G' at unit innovation variance; g the noise loading (m),
  // half the k x k storage of T P.
  void predict_covariance(const Eigen::MatrixXd& cov, const Eigen::VectorXd& g,
                          Eigen::MatrixXd& out, Eigen::MatrixXd& half) const {
    const int k = size();
    half.resize(k, k);
    out.resize(k, k);
    for (int j = 0; j < k; ++j) transition_into(cov.col(j), half.col(j), 0.0);
    for (int i = 0; i < k; ++i) transition_into(half.row(i), out.row(i), 0.0);
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) out(i, j) += g[i] * g[j];
  }
  void predict_covariance(const Eigen::MatrixXd& cov, const Eigen::VectorXd& g,
                          Eigen::MatrixXd& out) const {
    Eigen::MatrixXd half;
    predict_covariance(cov, g, out, half);
  }

  // (P Z)_i and (Z' P)_j: Z reads the first ARMA state and the levels.
  double level_column(const Eigen::MatrixXd& cov, int i) const {
    double out = cov(i, 0);
    for (int j = 0; j < d(); ++j) out += c[j] * cov(i, m + j);
    return out;
  }
  double level_row(const Eigen::MatrixXd& cov, int j) const {
    double out = cov(0, j);
    for (int i = 0; i < d(); ++i) out += c[i] * cov(m + i, j);
    return out;
  }

  // P Z, and Z' P Z from it.
  Eigen::VectorXd covariance_with_level(const Eigen::MatrixXd& cov) const {
    Eigen::VectorXd out(size());
    for (int i = 0; i < size(); ++i) out[i] = level_column(cov, i);
    return out;
  }
  double level_variance(const Eigen::VectorXd& pz) const { return level(pz); }
  // Z' P Z from P, term by term as level(covariance_with_level(cov)).
  double level_variance_of(const Eigen::MatrixXd& cov) const {
    double out = level_column(cov, 0);
    for (int j = 0; j < d(); ++j) out += c[j] * level_column(cov, m + j);
    return out;
  }
};

struct integrated_filter_path {
  Eigen::VectorXd v;                 // prediction errors of the levels (NaN for t < d)
  Eigen::VectorXd f;                 // their variances in units of sigma^2 (NaN for t < d)
  Eigen::VectorXd level;             // filtered levels Z' s_{t|t} (the observation for t < d)
  Eigen::VectorXd state;             // s_{n-1|n-1}, m + d entries
  Eigen::MatrixXd state_covariance;  // its covariance, units of sigma^2
};

// The integrated form as a form of the Kalman filter (kernels/kalman_filter.hpp):
// the prediction through T and G G', and the products with
// Z = e_1 + sum_j c_j e_{m+j} (P Z reads the columns of the levels too).
struct integrated_filter_form {
  const integrated_form& form;
  const Eigen::VectorXd& g;  // the noise loading of the m ARMA states

  void predict(kalman_workspace<double>& ws) const {
    form.transition(ws.alpha, ws.alpha_pred, true);
    form.predict_covariance(ws.cov, g, ws.cov_pred, ws.f_cov);
  }
  double level(const Eigen::VectorXd& s) const { return form.level(s); }
  double level_column(const Eigen::MatrixXd& cov, int i) const { return form.level_column(cov, i); }
  double level_row(const Eigen::MatrixXd& cov, int j) const { return form.level_row(cov, j); }
  double level_variance(const Eigen::MatrixXd& cov) const { return form.level_variance_of(cov); }
};

// Runs the cleaning filter of ARIMA(p, d, q) over the levels y[0..n), n > d,
// with the integration coefficients c (d = c.size(): integration_coefficients,
// the seasonal (1 - B^s)^D included), at innovation scale sigma > 0 and
// m >= max(p, q + 1). Returns false, leaving `path` untouched, where the AR
// part is not stationary.
inline bool integrated_cleaning_filter(const double* y, int n, const Eigen::VectorXd& c,
                                       const double* phi, int p, const double* theta, int q,
                                       double mu, int m, double sigma,
                                       integrated_filter_path& path) {
  const int d = static_cast<int>(c.size());
  Eigen::MatrixXd arma_cov(m, m);
  if (!stationary_state_covariance(phi, p, theta, q, m, arma_cov)) return false;
  const integrated_form form{phi, p, m, c, arma_intercept(phi, p, mu)};
  const int k = form.size();
  Eigen::VectorXd g(m), a(m);
  noise_loading(theta, q, g);
  stationary_state_mean(phi, p, mu, a);

  // The predicted state at t = d: a from the stationary distribution, the
  // levels y_{d-1} .. y_0 known.
  kalman_workspace<double> ws;
  ws.resize(k);
  ws.alpha_pred.setZero();
  ws.cov_pred.setZero();
  ws.alpha_pred.head(m) = a;
  ws.cov_pred.topLeftCorner(m, m) = arma_cov;
  for (int j = 0; j < d; ++j) ws.alpha_pred[m + j] = y[d - 1 - j];

  const double nan = std::numeric_limits<double>::quiet_NaN();
  integrated_filter_path out;
  out.v = Eigen::VectorXd::Constant(n, nan);
  out.f = Eigen::VectorXd::Constant(n, nan);
  out.level = Eigen::Map<const Eigen::VectorXd>(y, n);
  const integrated_filter_form filter_form{form, g};
  detail::cleaning_record<integrated_filter_path> record{out, sigma};
  if (record.skips(y[d])) {
    record.gap(d, filter_form, ws);
    predict_through(ws);
  } else {
    record.observe(d, y[d], filter_form, ws);
  }
  kalman_filter(filter_form, y, d + 1, n, ws, record);
  out.state = std::move(ws.alpha);
  out.state_covariance = std::move(ws.cov);
  path = std::move(out);
  return true;
}

}  // namespace quorvex
