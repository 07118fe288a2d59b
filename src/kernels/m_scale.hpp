// M-scale: the s solving mean(rho(x_i / s)) = delta, found by the fixed-point
// iteration s <- sqrt(mean(rho(x / s)) * s^2 / delta) from the normalised
// median absolute value s_0 = median|x| / 0.6745.
//
// The iteration stops when the relative change is at most 1e-6 (or is NaN,
// which happens when s reaches 0) or after 100 updates, and returns the last
// update; non-convergence is not reported. When the median of |x| is 0 (all
// entries zero, or zeros in the majority) the result is 0 after one update.
// An empty x has no median: the result is NaN.
//
// The jet form runs the same iteration in jet arithmetic and stops on value
// parts only, so its partials are those of the last update as computed, not
// those implied by the fixed-point equation. That is what the solver sees.
//
// NaN entries are well defined: the median orders NaN after every number, and
// each bounded loss maps NaN to its outer value, so a NaN counts as a residual
// beyond every cut-off.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <quorvex/interruption.hpp>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {

// delta of an M-scale is half the maximum of its loss, which gives the scale
// a breakdown point of one half.
// For the losses bounded by 1 (rho_bisquare, base::default_rho):
constexpr double k_bisquare_scale_delta = 0.5;
// For rho_opt_s, bounded by 3.25 (the S and BIP-S scales):
constexpr double k_opt_s_scale_delta = 1.625;

// Vector losses: take the scaled values by value, return the loss of each.
using loss_callable = std::function<Eigen::VectorXd(Eigen::VectorXd)>;
using jet_loss_callable = std::function<jet_vector(jet_vector)>;

// The M-scale of x (length >= 1) with the vector loss rho and delta > 0.
// One working buffer is recycled across updates: a loss that returns the
// vector it was given (as the vector forms of rho_opt_s and rho_bisquare do)
// makes every update allocation-free.
double m_scale(const Eigen::VectorXd& x, const loss_callable& rho, double delta);
jet m_scale(const jet_vector& x, const jet_loss_callable& rho, const jet& delta);

// m_scale of x with the vector form of rho_bisquare and delta 0.5.
double m_scale_bisquare(const Eigen::VectorXd& x);

namespace detail {

constexpr int k_m_scale_max_updates = 100;
constexpr double k_m_scale_tolerance = 1e-6;
constexpr double k_mad_consistency = 0.6745;                      // Phi^{-1}(0.75)
constexpr double k_mad_consistency_inverse = 1.4825796886582654;  // 1 / 0.6745, rounded

// |x|. For a jet with a negative value, value and partials are negated;
// otherwise (including -0 and NaN) it is returned unchanged.
inline double magnitude(double x) { return std::abs(x); }
inline jet magnitude(const jet& x) { return x.a < 0.0 ? -x : x; }

// Doubles divide by 0.6745; jets multiply by its rounded reciprocal.
inline double start_scale(double median_abs) { return median_abs / k_mad_consistency; }
inline jet start_scale(const jet& median_abs) { return median_abs * k_mad_consistency_inverse; }

// Mean of `count` losses from their sum: sum / count for doubles,
// sum * (1 / count) for jets.
inline double mean_from_sum(double sum, std::size_t count) {
  return sum / static_cast<double>(count);
}
inline jet mean_from_sum(const jet& sum, std::size_t count) {
  return sum * (1.0 / static_cast<double>(count));
}

// One update: sqrt(m * s^2 / delta) for doubles, sqrt(s^2 * m / delta) for
// jets (delta's partials included).
inline double next_scale(double mean, double s, double delta) {
  return std::sqrt(mean * (s * s) / delta);
}
inline jet next_scale(const jet& mean, const jet& s, const jet& delta) {
  return sqrt((s * s) * mean / delta);
}

// The iteration shared by both number types and both loss interfaces.
// loss_mean(s) returns mean_i rho(x_i / s). `scratch` is reused storage for
// the median of |x|, found by selection (linear time, NaN-safe).
template <typename T, typename LossMean>
T m_scale_iterate(const T* x, std::size_t n, LossMean&& loss_mean, const T& delta,
                  std::vector<T>& scratch) {
  if (n == 0) return T(std::numeric_limits<double>::quiet_NaN());
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = magnitude(x[i]);
  T s = start_scale(median_in_place(scratch.begin(), scratch.end()));
  T s_new = s;
  for (int k = 1;; ++k) {
    interruption_point(static_cast<std::int64_t>(n) * 4 * operation_cost<T>());
    s_new = next_scale(loss_mean(s), s, delta);
    // Written so that a NaN quotient (s = 0) also stops.
    const double change = std::abs(value_of(s_new) - value_of(s)) / value_of(s);
    if (!(change > k_m_scale_tolerance) || k == k_m_scale_max_updates) break;
    s = s_new;
  }
  return s_new;
}

}  // namespace detail

// M-scale with a scalar loss applied entry by entry: the form for hot loops.
// Nothing is allocated once `scratch` has grown to n, and no temporaries are
// formed per update. Same values as m_scale with the matching vector loss, up
// to the order of the summation.
template <typename T, typename ScalarLoss>
T m_scale_of(const T* x, std::size_t n, ScalarLoss rho, const T& delta, std::vector<T>& scratch) {
  return detail::m_scale_iterate(
      x, n,
      [&](const T& s) {
        T sum(0.0);
        for (std::size_t i = 0; i < n; ++i) sum += rho(x[i] / s);
        return detail::mean_from_sum(sum, n);
      },
      delta, scratch);
}

}  // namespace quorvex
