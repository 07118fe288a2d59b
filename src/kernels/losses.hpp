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

// psi and psi' of a loss at one point: what the M-scales solved to rounding
// (their Newton steps) and the covariance of an M-estimator read.
struct loss_slopes {
  double psi, derivative;
};

// The derivatives of each loss above, in double.
//   opt       psi_opt (above) and psi_opt'
//   opt_s     rho_opt_s' = psi_opt(x / 0.405) / 0.405, and its derivative
//   bisquare  rho_bisquare' = 6 u (1 - u^2)^2 / 1.55 (u = x / 1.55, 0 beyond
//             the cut-off) and its derivative 6 (1 - u^2)(1 - 5 u^2) / 1.55^2
inline loss_slopes opt_slopes(double x) {
  return {detail::psi_opt_value(x), detail::psi_opt_derivative(x)};
}
inline double psi_opt_s(double x) {
  return detail::psi_opt_value(x * k_opt_s_inverse) * k_opt_s_inverse;
}
inline loss_slopes opt_s_slopes(double x) {
  const double u = x * k_opt_s_inverse;
  return {detail::psi_opt_value(u) * k_opt_s_inverse,
          detail::psi_opt_derivative(u) * k_opt_s_inverse * k_opt_s_inverse};
}
inline double psi_bisquare(double x) {
  if (!(std::abs(x) <= k_bisquare_c)) return 0.0;
  return detail::bisquare_polynomial_derivative(x * k_bisquare_inverse) * k_bisquare_inverse;
}
inline loss_slopes bisquare_slopes(double x) {
  if (!(std::abs(x) <= k_bisquare_c)) return {0.0, 0.0};
  const double u = x * k_bisquare_inverse;
  return {detail::bisquare_polynomial_derivative(u) * k_bisquare_inverse,
          ((6.0 - 36.0 * detail::pow2(u)) + 30.0 * detail::pow4(u)) * k_bisquare_inverse *
              k_bisquare_inverse};
}

// The continuous tau loss of the package's filtered tau criterion:
// rho_tau(min(|x|, x*)), with x* = 2.788866755 the point where the
// polynomial of rho_tau peaks (value 0.96790123). rho_tau jumps from that
// polynomial to 1 at 2.8, so a criterion built on it drops by a finite amount
// whenever a residual crosses 2.8 and has no minimum a local search could not
// improve; the continuous loss is rho_tau with its outer value lowered from 1
// to the peak (a constant factor of the loss only shifts the criterion), and
// the two differ only for |x| > x*.
constexpr double k_tau_peak = 2.788866755113585;
constexpr double k_tau_peak_value = 0.9679012345679014;

inline double rho_tau_continuous(double x) {
  return std::abs(x) <= k_tau_peak ? detail::rho_tau_value(x) : k_tau_peak_value;
}
inline double psi_tau_continuous(double x) {
  return std::abs(x) <= k_tau_peak ? detail::rho_tau_derivative(x) : 0.0;
}
inline jet rho_tau_continuous(const jet& x) {
  return detail::chain(rho_tau_continuous(x.a), psi_tau_continuous(x.a), x);
}
inline loss_slopes tau_continuous_slopes(double x) {
  if (!(std::abs(x) <= k_tau_peak)) return {0.0, 0.0};
  return {detail::rho_tau_derivative(x), (0.28 + 0.144 * (x * x)) - 0.054 * detail::pow4(x)};
}

// The signed square root of 2 rho_opt, sign(x) sqrt(2 rho_opt(x)): the
// residual whose square is a least-squares form of a sum of rho_opt (x
// itself where rho_opt is quadratic, |x| <= 2). Its derivative is
// |psi_opt(x)| / sqrt(2 rho_opt(x)).
inline double signed_root_rho_opt(double x) {
  if (std::abs(x) <= 2.0) return x;
  const double root = std::sqrt(2.0 * detail::rho_opt_value(x));
  return x < 0.0 ? -root : root;
}
inline jet signed_root_rho_opt(const jet& x) {
  if (std::abs(x.a) <= 2.0) return x;
  const double root = std::sqrt(2.0 * detail::rho_opt_value(x.a));
  return detail::chain(x.a < 0.0 ? -root : root, std::abs(detail::psi_opt_value(x.a)) / root, x);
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
// 1 - (1 - u^2)^3 for |x| <= 1.547645 (u = x / 1.547645), else 1. Its
// argument is taken by value and overwritten: a caller that moves its buffer
// in (m_scale, at every update) gets the same storage back, with nothing
// allocated.
struct default_rho_fn {
  Eigen::VectorXd operator()(Eigen::VectorXd x) const;
};
inline constexpr default_rho_fn default_rho{};

}  // namespace base

}  // namespace quorvex
