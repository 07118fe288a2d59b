// M-scale solved to the last bits, with the derivative of the exact solution.
//
// The scale s > 0 solves
//   h(s) = mean_i rho(x_i / s) - delta = 0.
// m_scale.hpp stops its fixed-point iteration at a relative change of 1e-6,
// so its value as a function of x is a staircase at that height, and its jet
// partials are those of the last update, not of the solution: a criterion
// built on it cannot be minimised beyond about 1e-6 relative. Here the
// equation is solved to rounding: Newton's method in log s,
//   log s <- log s + h(s) / mean_i psi(u_i) u_i,   u_i = x_i / s,
// which converges quadratically, kept inside the bracket of points already
// known to lie below and above the root; where a Newton step leaves the
// bracket, the fixed-point update s <- s sqrt(mean rho(u) / delta) (monotone
// for the bounded losses used here) is taken instead.
//
// Derivative. By the implicit function theorem on h(s, x) = 0,
//   ds = sum_i psi(u_i) dx_i / sum_i psi(u_i) u_i,
// exact at the solution, whatever path the iteration took.
//
// Special values: as m_scale.hpp, the start is median|x| / 0.6745, and when
// that median is 0 (zeros in the majority) the scale is 0 with zero partials;
// an empty x gives NaN. A caller that evaluates the scale again and again at
// nearby points (a solver) may hand in a positive `start` instead (the last
// solution): the root is the same to rounding, found in two or three Newton
// steps and without the median. When every |u| is beyond the loss's rejection point the
// derivative's denominator is 0 and the partials are 0.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <quorvex/interruption.hpp>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {

namespace detail {

constexpr int k_precise_scale_max_steps = 200;
// Relative change of s below which the iteration has reached rounding.
constexpr double k_precise_scale_tolerance = 4.0 * std::numeric_limits<double>::epsilon();

}  // namespace detail

// The M-scale of x[0..n) to rounding, for scalar loss rho and its derivative
// psi (double in, double out). `scratch` is reused storage for the median.
// When psi_u_sum is given it receives sum_i psi(x_i / s) x_i / s at the
// solution (the denominator of the derivative).
template <typename Rho, typename Psi>
double m_scale_to_precision(const double* x, std::size_t n, Rho rho, Psi psi, double delta,
                            std::vector<double>& scratch, double* psi_u_sum = nullptr,
                            double start = 0.0) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  double s = start;
  if (!(start > 0.0) || !std::isfinite(start)) {
    scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) scratch[i] = std::abs(x[i]);
    s = median_in_place(scratch.begin(), scratch.end()) / 0.6745;
  }
  if (psi_u_sum != nullptr) *psi_u_sum = 0.0;
  if (!(s > 0.0) || !std::isfinite(s)) return s;

  double below = 0.0;                                      // h > 0 here: s too small
  double above = std::numeric_limits<double>::infinity();  // h < 0 here
  const double inverse_n = 1.0 / static_cast<double>(n);
  double slope_sum = 0.0;
  for (int step = 0; step < detail::k_precise_scale_max_steps; ++step) {
    interruption_point(static_cast<std::int64_t>(n) * 8);
    double mean_rho = 0.0, mean_psi_u = 0.0;
    const double inverse_s = 1.0 / s;
    for (std::size_t i = 0; i < n; ++i) {
      const double u = x[i] * inverse_s;
      mean_rho += rho(u);
      mean_psi_u += psi(u) * u;
    }
    slope_sum = mean_psi_u;
    mean_rho *= inverse_n;
    mean_psi_u *= inverse_n;
    const double h = mean_rho - delta;
    if (h == 0.0) break;
    if (h > 0.0) {
      below = std::fmax(below, s);
    } else {
      above = std::fmin(above, s);
    }
    double next = mean_psi_u > 0.0 ? s * std::exp(h / mean_psi_u) : 0.0;
    if (!(next > below && next < above)) next = s * std::sqrt(mean_rho / delta);
    if (!(next > below && next < above) && below > 0.0 && std::isfinite(above)) {
      next = std::sqrt(below * above);
    }
    if (!(next > 0.0) || !std::isfinite(next)) break;
    const bool settled = std::abs(next - s) <= detail::k_precise_scale_tolerance * s;
    s = next;
    if (settled) {
      slope_sum = 0.0;
      const double inverse = 1.0 / s;
      for (std::size_t i = 0; i < n; ++i) slope_sum += psi(x[i] * inverse) * x[i] * inverse;
      break;
    }
  }
  if (psi_u_sum != nullptr) *psi_u_sum = slope_sum;
  return s;
}

// The jet form: the value as above, the partials by the implicit function
// theorem. `values` is reused storage for the value parts.
template <typename Rho, typename Psi, int N>
ceres::Jet<double, N> m_scale_to_precision(const ceres::Jet<double, N>* x, std::size_t n, Rho rho,
                                           Psi psi, double delta, std::vector<double>& values,
                                           std::vector<double>& scratch, double start = 0.0) {
  using jet_type = ceres::Jet<double, N>;
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = x[i].a;
  double slope_sum = 0.0;
  const double s =
      m_scale_to_precision(values.data(), n, rho, psi, delta, scratch, &slope_sum, start);
  jet_type out(s);
  if (!(s > 0.0) || !std::isfinite(s) || !(slope_sum != 0.0) || !std::isfinite(slope_sum)) {
    return out;
  }
  const double inverse_s = 1.0 / s;
  for (std::size_t i = 0; i < n; ++i) {
    const double weight = psi(values[i] * inverse_s);
    if (weight != 0.0) out.v += weight * x[i].v;
  }
  out.v /= slope_sum;
  return out;
}

}  // namespace quorvex
