// The robust road's start for a seasonal model, in its factors.
//
// The robust start (robust_start.hpp) searches the expanded ARMA model of a
// seasonal request, ARMA(p + s P, q + s Q): for the airline model an MA(13),
// whose robust Durbin-Levinson search and regression give thirteen free
// coefficients, not a product. Read into the factors (the coefficients at
// their own lags) it can land far from the basin of the factors' minimum: on
// log AirPassengers (0, 1, 1)(0, 1, 1)_12 it gave theta = -0.06,
// Theta = -0.35, from which the BIP-S solve ended at Theta = +0.25 where
// maximum likelihood and the MM estimator find -0.56 and -0.47.
//
// So the factors are searched themselves, on BIP-S at the innovation scale
// (robust_criteria.hpp) without derivatives, as the robust start searches the
// low orders: each free coefficient takes the 20 values -0.95, -0.85, ...,
// 0.95; with at most two free coefficients on their product grid, otherwise
// coordinate by coordinate (two sweeps, each coefficient over its 20 values
// with the others at their best so far, from the better of the given start
// and zero). The given start (read into the factors and pulled into their
// region) is a candidate too, so the search never returns a worse point on
// the criterion; mu and the held values stay as given.
#pragma once

#include <quorvex/records.hpp>
#include <vector>

#include "kernels/seasonal_factors.hpp"

namespace quorvex {

// The factors' start (expanded, caller's units) for the model (expanded
// orders) from `start`; series_scale as for bip_s_innovation_criterion; held
// as in factor_solve.hpp (the order phi, theta, Phi, Theta, mu), or null.
arma_params factor_start(const arma_model& model, const seasonal_factors& factors,
                         const arma_params& start, double series_scale,
                         const std::vector<double>* held);

}  // namespace quorvex
