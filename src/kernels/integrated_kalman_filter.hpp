// The exact Gaussian Kalman filter of an integrated ARMA model in the levels of
// a series with missing values, with the exact diffuse start of the levels;
// one body for double and for jet.
//
// Model. w_t = delta(B) y_t, with delta(B) = (1 - B)^d (1 - B^s)^D = 1 -
// sum_j c_j B^j of degree r = d + s D (kernels/integrated_state.hpp,
// integration_coefficients), follows the ARMA(p, q) model with mean mu. The
// state s_t = (a_t; y_{t-1}, ..., y_{t-r}) stacks the m ARMA states of w on the
// r previous levels:
//   y_t     = Z' s_t,                 Z = e_1 + sum_j c_j e_{m+j},
//   s_{t+1} = T s_t + c0 e_1 + G eps, T s = (F a; Z' s, y_{t-1}, ..., y_{t-r+1}),
// with F, G = (g; 0) and c0 = (1 - sum phi) mu those of the ARMA form
// (kernels/kalman_filter.hpp). Its transition is written out: F by its
// companion rows, the new level by the non-zero c_j only, the rest a shift.
//
// Why the levels and not the differences. With every level observed the
// prediction error of y_t given the past levels is that of w_t given the
// past differences, and the fits use the differences. A missing level
// leaves the d + s D differences that contain it unknown, but their sum over
// a gap is still observed (the levels on both sides are): no filter of the
// differences can skip them. In the levels a gap is an ordinary step without
// an update, and the filter carries the unobserved level in its state.
//
// Start: exact diffuse (Durbin and Koopman, Time Series Analysis by State
// Space Methods, 2nd ed., section 5.2; the univariate form of Koopman and
// Durbin 2000). The pre-sample levels y_{-1} .. y_{-r} have no distribution
// the model could give (an integrated series has none): their prior is
// N(0, kappa I) with kappa -> infinity, independent of a_0, which has the
// stationary distribution of the ARMA state. The covariance is carried as
// P = P* + kappa P_inf; P_inf lives on the levels alone (its ARMA rows stay
// zero: T maps the level block by the companion matrix C of c, and Z reads
// it by c), so it is an r x r matrix in double that no parameter enters. At
// an observed y_t with F_inf = c' P_inf c > 0 (a diffuse step),
//   M_inf = P_inf Z, M* = P* Z, F* = Z' M*,
//   a    += M_inf v / F_inf,
//   P*   += M_inf M_inf' F* / F_inf^2 - (M* M_inf' + M_inf M*') / F_inf,
//   P_inf -= M_inf M_inf' / F_inf,
// and the step adds nothing to the likelihood (its term is that of a value
// with infinite variance: the likelihood of the rest given it). After r
// diffuse steps P_inf is zero and the filter is the ordinary one; a step with
// F_inf = 0 inside the diffuse period (a later value whose level is already
// known, while a gap keeps another one diffuse) is an ordinary step too and
// counts. This is the likelihood statsmodels' state-space ARIMA computes with
// its exact diffuse initialisation, and with the first r levels observed it is
// the likelihood of the differences: conditioning on the first r levels,
// whose r diffuse steps leave the levels known and a_r at its stationary
// distribution. The exact form is used because a gap among the first r levels
// makes "the first r levels" unknowns; the diffuse steps then fall on the
// first r observed values whose levels are not yet determined.
//
// Gaps: a missing y_t (NaN) is predicted through without an update and adds
// nothing to the sums. Between gaps the covariance settles, and the filter
// freezes it as the steady-state filter of the ARMA likelihood does
// (kernels/steady_state_innovations.hpp): the dropped change is below the
// rounding of the sums.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <quorvex/interruption.hpp>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/jet.hpp"
#include "kernels/stationary_state.hpp"
#include "kernels/steady_state_innovations.hpp"

namespace quorvex {

// F_inf at or below this counts as zero: P_inf is made of integers and their
// ratios (the coefficients c are integers), so a diffuse direction has F_inf of
// order one, and rounding leaves a spent one near 1e-15.
constexpr double k_diffuse_tolerance = 1e-8;

// Storage of one run, reused across runs.
template <typename T>
struct integrated_kalman_workspace {
  vec_t<T> g, a, a_next, m_star;
  mat_t<T> cov, half;  // P* and T P*
  mat_t<T> last;       // the predicted P* of the last ordinary update
  Eigen::VectorXd m_inf;
  Eigen::MatrixXd cov_inf, half_inf;  // P_inf on the levels, C P_inf
};

// The form: the ARMA part (phi, theta, mu of the differences) and the
// integration coefficients c (r entries).
template <typename T>
struct integrated_kalman_form {
  const T* phi;
  int p;
  const T* theta;
  int q;
  T mu;
  int m;            // ARMA states, >= max(p, q + 1)
  const double* c;  // c_1 .. c_r
  int r;

  int size() const { return m + r; }
  template <typename S>
  S level(const vec_t<S>& s) const {
    S out = s[0];
    for (int j = 0; j < r; ++j)
      if (c[j] != 0.0) out += c[j] * s[m + j];
    return out;
  }
};

namespace detail {

// out = T X for a k x k X (k = m + r), row by row: the companion rows of F on
// the ARMA block, Z' X for the new level, the shift of the levels below.
template <typename T>
void transition_rows(const integrated_kalman_form<T>& form, const mat_t<T>& x, mat_t<T>& out) {
  const int m = form.m, k = form.size();
  for (int j = 0; j < k; ++j) {
    for (int i = 0; i < m; ++i) {
      T v(0.0);
      if (i < form.p) v = form.phi[i] * x(0, j);
      if (i + 1 < m) v = i < form.p ? v + x(i + 1, j) : x(i + 1, j);
      out(i, j) = v;
    }
    if (form.r == 0) continue;
    T level = x(0, j);
    for (int l = 0; l < form.r; ++l)
      if (form.c[l] != 0.0) level += form.c[l] * x(m + l, j);
    out(m, j) = level;
    for (int l = 1; l < form.r; ++l) out(m + l, j) = x(m + l - 1, j);
  }
}

// out = X T' for a k x k X, column by column (the transpose of the above).
template <typename T>
void transition_columns(const integrated_kalman_form<T>& form, const mat_t<T>& x, mat_t<T>& out) {
  const int m = form.m, k = form.size();
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < k; ++j) {
      T v(0.0);
      if (i < form.p) v = form.phi[i] * x(j, 0);
      if (i + 1 < m) v = i < form.p ? v + x(j, i + 1) : x(j, i + 1);
      out(j, i) = v;
    }
  }
  if (form.r == 0) return;
  for (int j = 0; j < k; ++j) {
    T level = x(j, 0);
    for (int l = 0; l < form.r; ++l)
      if (form.c[l] != 0.0) level += form.c[l] * x(j, m + l);
    out(j, m) = level;
  }
  for (int l = 1; l < form.r; ++l) out.col(m + l) = x.col(m + l - 1);
}

// out = c0 e_1 + T s.
template <typename T>
void transition_state(const integrated_kalman_form<T>& form, const T& intercept, const vec_t<T>& s,
                      vec_t<T>& out) {
  const int m = form.m;
  for (int i = 0; i < m; ++i) {
    T v(0.0);
    if (i < form.p) v = form.phi[i] * s[0];
    if (i + 1 < m) v = i < form.p ? v + s[i + 1] : s[i + 1];
    out[i] = v;
  }
  out[0] += intercept;
  if (form.r == 0) return;
  out[m] = form.level(s);
  for (int l = 1; l < form.r; ++l) out[m + l] = s[m + l - 1];
}

// P_inf <- C P_inf C' on the level block (C the companion matrix of c: the
// new level c' L, then a shift), through half.
inline void diffuse_predict(const double* c, int r, Eigen::MatrixXd& cov, Eigen::MatrixXd& half) {
  for (int j = 0; j < r; ++j) {
    double level = 0.0;
    for (int l = 0; l < r; ++l)
      if (c[l] != 0.0) level += c[l] * cov(l, j);
    half(0, j) = level;
    for (int l = 1; l < r; ++l) half(l, j) = cov(l - 1, j);
  }
  for (int i = 0; i < r; ++i) {
    double level = 0.0;
    for (int l = 0; l < r; ++l)
      if (c[l] != 0.0) level += c[l] * half(i, l);
    cov(i, 0) = level;
    for (int l = 1; l < r; ++l) cov(i, l) = half(i, l - 1);
  }
}

}  // namespace detail

// One step of the filter as the record sees it.
enum class integrated_step { gap, diffuse, observed };

// Runs the filter over the levels y[0..n) and calls
//   record(t, kind, v, f, predicted_level)
// at every step: kind gap (v = NaN, f the predicted variance of the level, or
// NaN while it is diffuse), diffuse (an observed value of a diffuse step:
// v and f = F* are given but carry no likelihood term) or observed (v, f = F*
// the prediction error and its variance in units of the innovation
// variance). After the run ws.a and ws.cov hold the filtered state and P* of
// the last step. Returns the number of diffuse steps taken, -1 (running
// nothing) where the AR part is not stationary.
template <typename T, typename Record>
int integrated_kalman_filter(const double* y, int n, const integrated_kalman_form<T>& form,
                             integrated_kalman_workspace<T>& ws, Record&& record) {
  const int m = form.m, r = form.r, k = form.size();
  ws.g.resize(m);
  ws.a.setZero(k);
  ws.a_next.resize(k);
  ws.m_star.resize(k);
  ws.cov.setZero(k, k);
  ws.half.resize(k, k);
  mat_t<T> arma_cov(m, m);
  if (!stationary_state_covariance(form.phi, form.p, form.theta, form.q, m, arma_cov)) return -1;
  ws.cov.topLeftCorner(m, m) = arma_cov;
  vec_t<T> arma_mean(m);
  stationary_state_mean(form.phi, form.p, form.mu, arma_mean);
  ws.a.head(m) = arma_mean;
  noise_loading(form.theta, form.q, ws.g);
  ws.cov_inf.setIdentity(r, r);
  ws.half_inf.resize(r, r);
  ws.m_inf.resize(r);
  const T intercept = arma_intercept(form.phi, form.p, form.mu);
  int diffuse_left = r, diffuse_steps = 0;
  // The steady state (as in kernels/steady_state_innovations.hpp): once the
  // predicted P* of two consecutive ordinary updates agree to 1e-15 of its
  // largest entry (values and partials), the gain M* / F* and F* are frozen
  // and a step is the state recursion alone, until the next gap.
  bool frozen = false, compare = false, have_f = false;
  T frozen_f(0.0), last_f(0.0);
  interruption_countdown tick(operation_cost<T>() * 3 * (k + 1) * (k + 1));
  for (int t = 0; t < n; ++t) {
    tick.step();
    if (frozen && !std::isnan(y[t])) {
      detail::transition_state(form, intercept, ws.a, ws.a_next);
      ws.a.swap(ws.a_next);
      const T predicted = form.level(ws.a);
      const T v = y[t] - predicted;
      record(t, integrated_step::observed, v, frozen_f, predicted);
      const T step = v / frozen_f;
      for (int i = 0; i < k; ++i) ws.a[i] += ws.m_star[i] * step;
      continue;
    }
    frozen = false;
    if (t > 0) {
      // The prediction: a <- c0 e_1 + T a, P* <- T P* T' + G G', P_inf <- C P_inf C'.
      detail::transition_state(form, intercept, ws.a, ws.a_next);
      ws.a.swap(ws.a_next);
      detail::transition_rows(form, ws.cov, ws.half);
      detail::transition_columns(form, ws.half, ws.cov);
      for (int i = 0; i <= form.q; ++i)
        for (int j = 0; j <= form.q; ++j) ws.cov(i, j) += ws.g[i] * ws.g[j];
      if (diffuse_left > 0) detail::diffuse_predict(form.c, r, ws.cov_inf, ws.half_inf);
    }
    const T predicted = form.level(ws.a);
    // M* = P* Z and F* = Z' M*.
    for (int i = 0; i < k; ++i) {
      T v = ws.cov(i, 0);
      for (int j = 0; j < r; ++j)
        if (form.c[j] != 0.0) v += form.c[j] * ws.cov(i, m + j);
      ws.m_star[i] = v;
    }
    const T f_star = form.level(ws.m_star);
    double f_inf = 0.0;
    if (diffuse_left > 0) {
      for (int i = 0; i < r; ++i) {
        double v = 0.0;
        for (int j = 0; j < r; ++j)
          if (form.c[j] != 0.0) v += form.c[j] * ws.cov_inf(i, j);
        ws.m_inf[i] = v;
      }
      for (int j = 0; j < r; ++j) f_inf += form.c[j] * ws.m_inf[j];
    }
    const bool diffuse = f_inf > k_diffuse_tolerance;
    if (std::isnan(y[t])) {
      record(t, integrated_step::gap, T(NAN), diffuse ? T(NAN) : f_star, predicted);
      compare = have_f = false;
      continue;
    }
    const T v = y[t] - predicted;
    if (diffuse) {
      record(t, integrated_step::diffuse, v, f_star, predicted);
      // M_inf has zero ARMA entries: the level block at m.
      const T step = v / f_inf;
      for (int i = 0; i < r; ++i) ws.a[m + i] += ws.m_inf[i] * step;
      const T star_over = f_star / (f_inf * f_inf);
      for (int i = 0; i < k; ++i) {
        const double mi = i >= m ? ws.m_inf[i - m] : 0.0;
        for (int j = 0; j < k; ++j) {
          const double mj = j >= m ? ws.m_inf[j - m] : 0.0;
          if (mi == 0.0 && mj == 0.0) continue;
          ws.cov(i, j) += (mi * mj) * star_over - (ws.m_star[i] * mj + mi * ws.m_star[j]) / f_inf;
        }
      }
      ws.cov_inf.noalias() -= ws.m_inf * ws.m_inf.transpose() / f_inf;
      ++diffuse_steps;
      if (--diffuse_left == 0) ws.cov_inf.setZero();
      compare = have_f = false;
      continue;
    }
    record(t, integrated_step::observed, v, f_star, predicted);
    if (diffuse_left == 0) {
      if (compare) {
        double change = 0.0, largest = 0.0;
        for (int a = 0; a < k; ++a) {
          for (int b = 0; b < k; ++b) {
            change = std::max(change, detail::largest_difference(ws.cov(a, b), ws.last(a, b)));
            largest = std::max(largest, detail::largest_component(ws.cov(a, b)));
          }
        }
        if (change <= detail::k_steady_state_tolerance * largest) {
          frozen = true;
          frozen_f = f_star;
        }
      }
      // The whole of P* is compared only once F*, which settles with it, has
      // stopped moving beyond 1e-12: a cheap test that spares the copy and
      // the comparison on the steps after a gap, where P* is still moving.
      compare = have_f && detail::largest_difference(f_star, last_f) <=
                              1e-12 * detail::largest_component(f_star);
      if (compare) ws.last = ws.cov;
      last_f = f_star;
      have_f = true;
    }
    const T step = v / f_star;
    for (int i = 0; i < k; ++i) ws.a[i] += ws.m_star[i] * step;
    for (int i = 0; i < k; ++i) {
      const T gain = ws.m_star[i] / f_star;
      for (int j = 0; j < k; ++j) ws.cov(i, j) -= gain * ws.m_star[j];
    }
  }
  return diffuse_steps;
}

// log F, taken afresh only when F changes: in the steady state the filter
// gives the same F at every step, and its logarithm (of each partial, for a
// jet) is the dearest part of a frozen step.
template <typename T>
struct log_of_variance {
  T f{-1.0};
  T log_f{0.0};

  static bool same(double a, double b) { return a == b; }
  template <int N>
  static bool same(const ceres::Jet<double, N>& a, const ceres::Jet<double, N>& b) {
    return a.a == b.a && a.v == b.v;
  }
  const T& operator()(const T& next) {
    using std::log;
    if (!same(next, f)) {
      f = next;
      log_f = log(next);
    }
    return log_f;
  }
};

// The sums of the concentrated likelihood over the observed, non-diffuse
// steps: sum v^2 / F, sum log F and their count; criterion
// n log(sum e^2) + sum log F, as in kernels/kalman_likelihood.hpp.
template <typename T>
struct integrated_likelihood_sums {
  T sum_e2{0.0};
  T sum_log_f{0.0};
  int observed = 0;
  int diffuse = 0;
};

template <typename T>
bool integrated_likelihood(const double* y, int n, const integrated_kalman_form<T>& form,
                           integrated_kalman_workspace<T>& ws,
                           integrated_likelihood_sums<T>& sums) {
  using std::log;
  sums = integrated_likelihood_sums<T>();
  log_of_variance<T> log_f;
  const int diffuse = integrated_kalman_filter(
      y, n, form, ws, [&](int, integrated_step kind, const T& v, const T& f, const T&) {
        if (kind != integrated_step::observed) return;
        sums.sum_e2 += v * v / f;
        sums.sum_log_f += log_f(f);
        ++sums.observed;
      });
  sums.diffuse = diffuse;
  return diffuse >= 0;
}

}  // namespace quorvex
