// The seasonal part of a fit request: its orders checked, the ARMA model of
// the expanded orders it makes, and the factors read back into the report.
//
// A seasonal ARIMA(p, d, q)(P, D, Q)_s is fitted as the ARMA model of the
// expanded orders (p + s P, q + s Q) of (1 - B)^d (1 - B^s)^D y, whose
// coefficients are the products of the factors (kernels/seasonal_factors.hpp);
// the solver moves in the factors' own coordinates (solve_coordinates.hpp),
// so every estimator's criterion is that of the expanded ARMA model.
#pragma once

#include <quorvex/fitting.hpp>

#include "kernels/seasonal_factors.hpp"

namespace quorvex {

// The factors of the request's model (inactive without seasonal P or Q), or
// std::invalid_argument naming what is out of place: orders negative, D above
// 2, a period below 2 with a seasonal part, nonseasonal lags that reach the
// seasonal ones (p >= s with P > 0, q >= s with Q > 0), a method that cannot
// take them (none of the registry's methods today: every row takes seasonal
// AR and MA terms), or expanded orders past the method's limits.
seasonal_factors checked_seasonal_orders(int p, int q, const fit_settings& settings);

// The degree d + s D of the integration polynomial.
inline int integration_degree(int d, const seasonal_order& seasonal) {
  return d + seasonal.s * seasonal.D;
}

// The report of a seasonal fit from its expanded estimates: report.seasonal,
// seasonal_phi and seasonal_theta set, and the fixed values (in the order
// phi, theta, Phi, Theta, mu) restored exactly as given.
void read_seasonal_factors(const seasonal_factors& factors, const fit_settings& settings,
                           fit_report& report);

}  // namespace quorvex
