// The practical limits on the order of a fit, by method: checked before any
// work, by the fitting road and by the package before it sizes anything.
#pragma once

#include <string>

namespace quorvex {

// The practical limits on the order, checked before any work. A fit's cost
// grows with the number of coefficients k = p + q (a gradient costs k / 4
// passes of the criterion, the Newton finish and the covariance k + 1
// gradients) and, for the criteria evaluated by a Kalman-type filter (the
// exact likelihood, the robust filter of the filtered tau; the registry's
// rows with filtered_state, quorvex/fit_methods.hpp), with the square of
// the state dimension m = max(p, q + 1) per observation and its cube in the
// stationary covariance. Measured on one core at n = 1,000, the fits at
// these limits take up to a few seconds; past them the cost climbs steeply
// (mle AR(30) about 6 s, ARMA(10, 10) over a minute), so they are refused
// with the reason instead.
constexpr int k_max_coefficients = 30;
constexpr int k_max_filter_states = 20;

// Throws std::invalid_argument when (p, q) is past the limits for `method`.
void check_order_cost(const std::string& method, int p, int q);

}  // namespace quorvex
