// M-scale: the s solving mean(rho(x_i / s)) = delta, found by the fixed-point
// iteration s <- sqrt(mean(rho(x / s)) * s^2 / delta) from s_0 = median|x| / 0.6745.
//
// It stops when the relative change is at most 1e-6 (or is NaN, which happens
// when s reaches 0) or after 100 updates, and returns the last update. When the
// median of |x| is 0 the result is 0. The jet form runs the same iteration in
// jet arithmetic, so its partials are those of the last update as computed,
// not those implied by the fixed-point equation.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "estimators/jet.hpp"
#include "series/order_statistics.hpp"

namespace quorvex {

using jet_vector = Eigen::Matrix<jet, Eigen::Dynamic, 1>;

using loss_callable = std::function<Eigen::VectorXd(Eigen::VectorXd)>;
using jet_loss_callable = std::function<jet_vector(jet_vector)>;

double m_scale(const Eigen::VectorXd& x, const loss_callable& rho, double delta);
jet m_scale(const jet_vector& x, const jet_loss_callable& rho, const jet& delta);

// m_scale of x with the vector form of rho_bisquare and delta 0.5.
double m_scale_bisquare(const Eigen::VectorXd& x);

namespace detail {

constexpr int k_m_scale_max_updates = 100;
constexpr double k_m_scale_tolerance = 1e-6;
constexpr double k_mad_consistency = 0.6745;                   // Phi^{-1}(0.75)
constexpr double k_mad_consistency_inverse = 1.4825796886582654;  // 1 / 0.6745

inline double magnitude(double x) { return std::abs(x); }
// Negates value and partials when the value is negative; leaves -0 and NaN alone.
inline jet magnitude(const jet& x) { return x.a < 0.0 ? -x : x; }

inline double start_scale(double median_abs) { return median_abs / k_mad_consistency; }
inline jet start_scale(const jet& median_abs) { return median_abs * k_mad_consistency_inverse; }

inline double mean_from_sum(double sum, std::size_t n) { return sum / static_cast<double>(n); }
inline jet mean_from_sum(const jet& sum, std::size_t n) {
  return sum * (1.0 / static_cast<double>(n));
}

inline double next_scale(double mean, double s, double delta) {
  return std::sqrt(mean * (s * s) / delta);
}
inline jet next_scale(const jet& mean, const jet& s, const jet& delta) {
  return sqrt((s * s) * mean / delta);
}

// The iteration shared by both number types. loss_sum(s) returns
// sum_i rho(x_i / s) over all n entries. `scratch` is reused storage for the
// median of |x|.
template <typename T, typename LossSum>
T m_scale_iterate(const T* x, std::size_t n, LossSum&& loss_sum, const T& delta,
                  std::vector<T>& scratch) {
  if (n == 0) return T(std::numeric_limits<double>::quiet_NaN());
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = magnitude(x[i]);
  T s = start_scale(median_in_place(scratch.begin(), scratch.end()));
  T s_new = s;
  for (int k = 1;; ++k) {
    const T mean = mean_from_sum(loss_sum(s), n);
    s_new = next_scale(mean, s, delta);
    const double change = std::abs(value_of(s_new) - value_of(s)) / value_of(s);
    if (!(change > k_m_scale_tolerance) || k == k_m_scale_max_updates) break;
    s = s_new;
  }
  return s_new;
}

}  // namespace detail

// Fast M-scale with a scalar loss applied entry by entry (no temporaries per
// update). Same values as m_scale with the matching vector loss, up to the
// order of the summation.
template <typename T, typename ScalarLoss>
T m_scale_of(const T* x, std::size_t n, ScalarLoss rho, const T& delta,
             std::vector<T>& scratch) {
  return detail::m_scale_iterate(
      x, n,
      [&](const T& s) {
        T sum(0.0);
        for (std::size_t i = 0; i < n; ++i) sum += rho(x[i] / s);
        return sum;
      },
      delta, scratch);
}

}  // namespace quorvex
