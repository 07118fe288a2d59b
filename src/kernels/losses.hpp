// Bounded loss functions of the robust estimators, for double and for jet.
//
// The jet forms return the loss at the argument's value, with partials equal
// to the loss's derivative there times the argument's partials. Where a double
// form divides by a tuning constant, the jet form multiplies by its rounded
// reciprocal. A NaN argument fails every branch test and takes the outer value
// (with zero partials: the loss is flat there).
#pragma once

#include <Eigen/Core>
#include <cmath>

#include "kernels/jet.hpp"

namespace quorvex {

// Tuning constants.
constexpr double k_opt_s_scale = 0.405;                    // rho_opt_s argument divisor
constexpr double k_opt_s_inverse = 2.4691358024691357;     // 1 / 0.405, rounded
constexpr double k_bisquare_c = 1.55;                      // rho_bisquare cut-off
constexpr double k_bisquare_inverse = 0.6451612903225806;  // 1 / 1.55, rounded
constexpr double k_tau_c = 2.8;                            // rho_tau cut-off
constexpr double k_default_rho_c = 1.547645;               // bisquare of the model scale

namespace detail {

// Integer powers by products. The polynomial pieces below are evaluated in
// the solver's innermost loop; products agree with pow to rounding and cost a
// fraction of a library call.
inline double pow2(double x) { return x * x; }
inline double pow3(double x) { return pow2(x) * x; }
inline double pow4(double x) { return pow2(x) * pow2(x); }
inline double pow5(double x) { return pow4(x) * x; }
inline double pow6(double x) { return pow4(x) * pow2(x); }
inline double pow7(double x) { return pow6(x) * x; }
inline double pow8(double x) { return pow4(x) * pow4(x); }

// Value and derivative of the optimal loss with tuning constant 1:
//   rho(x) = x^2/2 on |x| <= 2, an eighth-degree polynomial on 2 < |x| <= 3,
//   3.25 beyond (rho(2) = 2, rho(3) = 3.25, continuous).
inline double rho_opt_value(double x) {
  const double ax = std::abs(x);
  if (ax <= 2.0) return x * x / 2.0;
  if (ax > 2.0 && ax <= 3.0) {
    return 1.792 + (((0.002 * pow8(x) - 0.052 * pow6(x)) + 0.432 * pow4(x)) - 0.972 * (x * x));
  }
  return 3.25;
}

// psi = rho_opt' : x on |x| <= 2, a seventh-degree polynomial on 2 < |x| <= 3,
// 0 beyond (psi(2) = 2, psi(3) = 0).
inline double psi_opt_value(double x) {
  const double ax = std::abs(x);
  if (ax <= 2.0) return x;
  if (ax > 2.0 && ax <= 3.0) {
    return ((0.016 * pow7(x) - 0.312 * pow5(x)) + 1.728 * pow3(x)) - 1.944 * x;
  }
  return 0.0;
}

inline double psi_opt_derivative(double x) {
  const double ax = std::abs(x);
  if (ax <= 2.0) return 1.0;
  if (ax > 2.0 && ax <= 3.0) {
    return ((0.112 * pow6(x) - 1.56 * pow4(x)) + 5.184 * (x * x)) - 1.944;
  }
  return 0.0;
}

// Bisquare polynomial in the scaled argument u, 3u^2 - 3u^4 + u^6, and its
// derivative in u. Callers test |x| <= 1.55 on the unscaled argument first and
// use these only inside the cut-off, where the polynomial runs from 0 to 1.
inline double bisquare_polynomial(double u) { return (3.0 * (u * u) - 3.0 * pow4(u)) + pow6(u); }

inline double bisquare_polynomial_derivative(double u) {
  return (6.0 * u - 12.0 * pow3(u)) + 6.0 * pow5(u);
}

inline double rho_tau_value(double x) {
  if (std::abs(x) <= k_tau_c) return (0.14 * (x * x) + 0.012 * pow4(x)) - 0.0018 * pow6(x);
  return 1.0;
}

inline double rho_tau_derivative(double x) {
  if (std::abs(x) <= k_tau_c) return (0.28 * x + 0.048 * pow3(x)) - 0.0108 * pow5(x);
  return 0.0;
}

// The jet of f(x) from f and f' at x's value: partials f'(x) times x's.
// A zero derivative (the flat outer pieces, or a stationary point) gives
// exactly zero partials, even when x's partials are not finite: a residual of
// NaN or infinite size then adds a constant to the loss and nothing to the
// gradient, instead of turning the whole gradient into NaN through 0 * NaN.
inline jet chain(double value, double derivative, const jet& x) {
  if (derivative == 0.0) return jet(value);
  return jet(value, derivative * x.v);
}

}  // namespace detail

// rho_opt (tuning constant 1).
inline double rho_opt(double x) { return detail::rho_opt_value(x); }
inline jet rho_opt(const jet& x) {
  return detail::chain(detail::rho_opt_value(x.a), detail::psi_opt_value(x.a), x);
}

// rho_opt_s(x) = rho_opt(x / 0.405); values run from 0 to 3.25.
inline double rho_opt_s(double x) { return detail::rho_opt_value(x / k_opt_s_scale); }
inline jet rho_opt_s(const jet& x) {
  const double u = x.a * k_opt_s_inverse;
  return detail::chain(detail::rho_opt_value(u), detail::psi_opt_value(u) * k_opt_s_inverse, x);
}

// psi_opt, the derivative of rho_opt.
inline double psi_opt(double x) { return detail::psi_opt_value(x); }
inline jet psi_opt(const jet& x) {
  return detail::chain(detail::psi_opt_value(x.a), detail::psi_opt_derivative(x.a), x);
}

// rho_bisquare(x): 3u^2 - 3u^4 + u^6 with u = x / 1.55 on |x| <= 1.55, else 1
// (bounded by 1, flat beyond the cut-off).
inline double rho_bisquare(double x) {
  if (std::abs(x) <= k_bisquare_c) return detail::bisquare_polynomial(x / k_bisquare_c);
  return 1.0;
}
inline jet rho_bisquare(const jet& x) {
  if (std::abs(x.a) <= k_bisquare_c) {
    const double u = x.a * k_bisquare_inverse;
    return detail::chain(detail::bisquare_polynomial(u),
                         detail::bisquare_polynomial_derivative(u) * k_bisquare_inverse, x);
  }
  return jet(1.0);
}

// rho_tau: 0.14x^2 + 0.012x^4 - 0.0018x^6 on |x| <= 2.8, else 1 (it jumps
// from about 0.9677847 to 1 at 2.8).
inline double rho_tau(double x) { return detail::rho_tau_value(x); }
inline jet rho_tau(const jet& x) {
  return detail::chain(detail::rho_tau_value(x.a), detail::rho_tau_derivative(x.a), x);
}

// Elementwise vector forms, as handed to m_scale (wrapped as function
// pointers). Each overwrites its by-value argument and returns it, so the
// storage m_scale moves in comes back out: an update allocates nothing.
Eigen::VectorXd rho_opt_s(Eigen::VectorXd x);
Eigen::Matrix<jet, Eigen::Dynamic, 1> rho_opt_s(Eigen::Matrix<jet, Eigen::Dynamic, 1> x);
Eigen::VectorXd rho_bisquare(Eigen::VectorXd x);
Eigen::Matrix<jet, Eigen::Dynamic, 1> rho_bisquare(Eigen::Matrix<jet, Eigen::Dynamic, 1> x);

namespace base {

// The library's default bounded loss: bisquare with tuning constant 1.547645,
// 1 - (1 - u^2)^3 for |x| <= 1.547645 (u = x / 1.547645), else 1.
struct default_rho_fn {
  Eigen::VectorXd operator()(const Eigen::VectorXd& x) const;
};
inline constexpr default_rho_fn default_rho{};

}  // namespace base

}  // namespace quorvex
