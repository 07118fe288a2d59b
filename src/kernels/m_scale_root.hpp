// The S M-scale (loss rho_opt_s, delta 1.625) as the root of its defining
// equation, found by a safeguarded Newton iteration, with the derivative of
// the root itself. The form used by the criteria of the package's robust
// road; the estimators of the library keep the fixed-point iteration of
// kernels/m_scale.hpp.
//
// The scale s of x_1 .. x_n solves
//   F(s) = (1 / n) sum_i rho_opt(w_i) - 1.625 = 0,   w_i = x_i / (0.405 s).
// F is twice continuously differentiable (rho_opt is) and decreasing, with
//   F'(s) = -(1 / (n s)) sum_i psi_opt(w_i) w_i,
// and the Newton step is s <- s (1 + (mean rho_opt(w) - 1.625) / mean psi_opt(w) w).
// From s_0 = median|x| / 0.6745, every step that would leave the bracket the
// earlier values of F have set (or that meets psi_opt(w) w = 0 everywhere)
// is replaced by the fixed-point step s <- s sqrt(mean rho_opt(w) / 1.625);
// s^2 mean rho_opt(x / s) increases with s for this loss, so that step moves
// towards the root without passing it. The iteration stops when a step
// changes s by at most 1e-12 of its size, or after 100 steps. The
// fixed-point iteration alone needs about twenty passes over the data to
// reach a relative change of 1e-6 on Gaussian residuals; this one needs five
// or six to reach the root to rounding.
//
// The jet form solves for the value on the value parts and gives the root
// the derivative of the implicit function theorem, F(x, s(x)) = 0:
//   ds = sum_i psi_opt(w_i) dx_i / (0.405 sum_i psi_opt(w_i) w_i),
// zero when the denominator is zero. It is the derivative of the double form.
//
// Special values as in kernels/m_scale.hpp: 0 when median|x| = 0 (zeros in the
// majority), NaN for an empty x; NaN entries count as residuals beyond every
// cut-off (the median puts them last, rho_opt(NaN) = 3.25, psi_opt(NaN) = 0).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <quorvex/interruption.hpp>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {

namespace detail {

constexpr double k_root_tolerance = 1e-12;
constexpr int k_root_max_steps = 100;

// mean rho_opt(w) and mean psi_opt(w) w over w_i = x_i * inverse.
inline void opt_s_means(const double* x, std::size_t n, double inverse, double& mean_rho,
                        double& mean_psi_w) {
  double sum_rho = 0.0, sum_psi_w = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = x[i] * inverse;
    sum_rho += rho_opt_value(w);
    // psi_opt is zero beyond 3, and 0 * w must stay 0 for infinite or NaN w.
    const double psi = psi_opt_value(w);
    if (psi != 0.0) sum_psi_w += psi * w;
  }
  mean_rho = sum_rho / static_cast<double>(n);
  mean_psi_w = sum_psi_w / static_cast<double>(n);
}

}  // namespace detail

// The root for double x[0..n); `scratch` is reused storage for the median.
inline double s_scale_root(const double* x, std::size_t n, std::vector<double>& scratch) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = std::abs(x[i]);
  double s = median_in_place(scratch.begin(), scratch.end()) / detail::k_mad_consistency;
  if (!(s > 0.0) || !std::isfinite(s)) return s;
  double low = 0.0, high = std::numeric_limits<double>::infinity();
  for (int step = 0; step < detail::k_root_max_steps; ++step) {
    interruption_point(static_cast<std::int64_t>(n) * 8);
    double mean_rho = 0.0, mean_psi_w = 0.0;
    detail::opt_s_means(x, n, 1.0 / (k_opt_s_scale * s), mean_rho, mean_psi_w);
    const double excess = mean_rho - k_opt_s_scale_delta;
    if (excess == 0.0) return s;
    if (excess > 0.0) {
      low = s;
    } else {
      high = s;
    }
    double next = mean_psi_w > 0.0 ? s * (1.0 + excess / mean_psi_w) : -1.0;
    if (!(next > low && next < high)) next = s * std::sqrt(mean_rho / k_opt_s_scale_delta);
    const bool done = std::abs(next - s) <= detail::k_root_tolerance * s;
    s = next;
    if (done) break;
  }
  return s;
}

inline jet s_scale_root(const jet* x, std::size_t n, std::vector<double>& scratch,
                        std::vector<double>& values) {
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = x[i].a;
  const double s = s_scale_root(values.data(), n, scratch);
  jet out(s);
  if (!(s > 0.0) || !std::isfinite(s)) return out;
  const double inverse = 1.0 / (k_opt_s_scale * s);
  double denominator = 0.0;
  Eigen::Matrix<double, k_jet_stride, 1> numerator = Eigen::Matrix<double, k_jet_stride, 1>::Zero();
  for (std::size_t i = 0; i < n; ++i) {
    const double w = values[i] * inverse;
    const double psi = detail::psi_opt_value(w);
    if (psi == 0.0) continue;
    denominator += psi * w;
    numerator += psi * x[i].v;
  }
  if (denominator > 0.0) out.v = numerator / (k_opt_s_scale * denominator);
  return out;
}

// Whether the root for x[0..n) exceeds `bound` > 0, that is whether
// mean rho_opt(x_i / (0.405 bound)) > 1.625 (F decreases). One pass at most,
// cut short once the partial sum alone exceeds n * 1.625 (rho_opt >= 0): the
// screen of a search that only needs the points that beat the best so far.
inline bool s_scale_exceeds(const double* x, std::size_t n, double bound) {
  const double inverse = 1.0 / (k_opt_s_scale * bound);
  const double limit = k_opt_s_scale_delta * static_cast<double>(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += detail::rho_opt_value(x[i] * inverse);
    if (sum > limit) return true;
  }
  return false;
}

}  // namespace quorvex
