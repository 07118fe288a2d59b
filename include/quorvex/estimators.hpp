// The estimators of quorvex. Each takes a model by constant reference, never
// modifies it, and returns a fit that refers to it.
//
// Caller mistakes that would make a kernel read or size outside its storage
// (negative orders, r below p or q, n outside 1..len(y), r >= n) throw
// std::invalid_argument; a series too short for the Hannan-Rissanen start
// throws quorvex::series_too_short (errors.hpp, a std::bad_alloc). Numerical
// trouble never throws: it shows as convergence == false and in the solver
// report.
#pragma once

#include <quorvex/errors.hpp>
#include <quorvex/records.hpp>

namespace quorvex {

// Closed-form starting values: long autoregression, then a regression on
// lagged values and lagged long-AR residuals. Method hannan_rissanen, no
// initial values.
arma_fit hannan_rissanen(const arma_model& model);

// Conditional least squares: minimises the sum of squared residuals.
arma_fit ols(const arma_model& model);
// Gaussian maximum likelihood, concentrated criterion from a Kalman filter.
arma_fit mle(const arma_model& model);
// S estimator: minimises the M-scale of the residuals.
arma_fit s(const arma_model& model);
// MM estimator: mean bounded loss of the residuals at the S scale.
arma_fit mm(const arma_model& model);
// Filtered tau estimator: tau criterion of robust-filter prediction errors.
arma_fit ftau(const arma_model& model);
// BIP-MM estimator: returns the MM or the BIP-MM refinement.
arma_fit bip_mm(const arma_model& model);

}  // namespace quorvex
