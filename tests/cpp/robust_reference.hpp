// Plain, literal reference computations for the tests of the robust
// estimators: a seeded ARMA simulator, the conditional and BIP residual
// recursions written term by term, the BIP weights with both buffers, and an
// M-scale with a full sort.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <quorvex/records.hpp>
#include <random>
#include <vector>

#include "arma_series.hpp"
#include "derivative_check.hpp"
#include "kernels/jet.hpp"
#include "kernels/losses.hpp"

namespace robust_test {

using Eigen::VectorXd;

// The series of the robust tests: the library's normal distribution over the
// 64-bit Twister, burn-in 200.
inline VectorXd simulate_arma(const std::vector<double>& phi, const std::vector<double>& theta,
                              double mu, int n, std::uint64_t seed, double sd = 1.0) {
  return quorvex_test::simulate_arma(phi, theta, mu, n, seed, sd, 200,
                                     quorvex_test::normal_stream::library_64);
}

// Adds round(fraction * n) outliers of size +-size at random places (a place
// can be hit twice), signs at random.
inline VectorXd with_outliers(VectorXd y, double fraction, double size, std::uint64_t seed) {
  std::mt19937_64 engine(seed * 1000);
  std::uniform_int_distribution<int> place(0, static_cast<int>(y.size()) - 1);
  const int count = static_cast<int>(std::lround(fraction * static_cast<double>(y.size())));
  for (int i = 0; i < count; ++i) {
    const int t = place(engine);
    y[t] += (engine() & 1u) ? size : -size;
  }
  return y;
}

// Conditional residuals, zero for t < r.
inline VectorXd residuals(const quorvex::arma_model& m, const VectorXd& phi, const VectorXd& theta,
                          double mu) {
  VectorXd e = VectorXd::Zero(m.n);
  double sum_phi = phi.sum();
  const double level = m.p == 0 ? mu : (1.0 - sum_phi) * mu;
  for (int t = m.r; t < m.n; ++t) {
    double v = m.y[t] - level;
    for (int j = 1; j <= m.p; ++j) v -= phi[j - 1] * m.y[t - j];
    for (int j = 1; j <= m.q; ++j) v -= theta[j - 1] * e[t - j];
    e[t] = v;
  }
  return e;
}

// BIP residuals written as the four subtracted terms, psi recomputed each time.
inline VectorXd bip_residuals(const quorvex::arma_model& m, const VectorXd& phi,
                              const VectorXd& theta, double mu, double sigma) {
  VectorXd a = VectorXd::Zero(m.n);
  const double level = m.p == 0 ? mu : (1.0 - phi.sum()) * mu;
  for (int t = m.r; t < m.n; ++t) {
    double ar = 0.0, ma_bounded = 0.0, ar_bounded = 0.0;
    for (int j = 1; j <= m.p; ++j) {
      ar += phi[j - 1] * (m.y[t - j] - a[t - j]);
      ar_bounded += phi[j - 1] * quorvex::psi_opt(a[t - j] / sigma);
    }
    for (int j = 1; j <= m.q; ++j) ma_bounded += theta[j - 1] * quorvex::psi_opt(a[t - j] / sigma);
    a[t] = m.y[t] - level - ar - sigma * ma_bounded - sigma * ar_bounded;
  }
  return a;
}

// The weights with a buffer L of p + 100 entries and theta copied into a
// buffer T of the same length (q <= 99).
inline double bip_weight_sum(int p, int q, const VectorXd& phi, const VectorXd& theta) {
  std::vector<double> L(p + 100, 0.0), T(p + 100, 0.0);
  L[p] = 1.0;
  for (int j = 1; j <= q; ++j) T[p + j] = theta[j - 1];
  for (int i = p + 1; i <= 99; ++i) {
    double v = 0.0;
    for (int j = 1; j <= p; ++j) v += phi[j - 1] * L[i - j];
    L[i] = v - T[i];
  }
  double s = 0.0;
  for (int i = p + 1; i <= p + 99; ++i) s += L[i] * L[i];
  return s;
}

inline double bip_sigma(const quorvex::arma_model& m, const VectorXd& phi, const VectorXd& theta) {
  return m.sigma / (1.0 + 0.7612562500000001 * bip_weight_sum(m.p, m.q, phi, theta));
}

// M-scale by the fixed-point iteration from median|x| / 0.6745, full sort.
inline double m_scale(const VectorXd& x, const std::function<double(double)>& rho, double delta) {
  std::vector<double> a(x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) a[i] = std::abs(x[i]);
  std::sort(a.begin(), a.end());
  const std::size_t n = a.size();
  const double med = n % 2 ? a[n / 2] : (a[n / 2 - 1] + a[n / 2]) / 2.0;
  double s = med / 0.6745, s_new = s;
  for (int k = 1; k <= 100; ++k) {
    double m = 0.0;
    for (Eigen::Index i = 0; i < x.size(); ++i) m += rho(x[i] / s);
    m /= static_cast<double>(n);
    s_new = std::sqrt(m * s * s / delta);
    const double change = std::abs(s_new - s) / s;
    if (!(change > 1e-6)) break;
    s = s_new;
  }
  return s_new;
}

inline double s_scale(const VectorXd& e) {
  return m_scale(
      e, [](double u) { return quorvex::rho_opt_s(u); }, 1.625);
}

inline double mean_rho(const VectorXd& e, double scale, int divisor) {
  double sum = 0.0;
  for (Eigen::Index t = 0; t < e.size(); ++t) sum += quorvex::rho_opt(e[t] / scale);
  return sum / divisor;
}

}  // namespace robust_test
