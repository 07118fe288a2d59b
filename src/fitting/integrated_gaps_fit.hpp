// The Gaussian maximum likelihood fit of an integrated model to a series with
// missing values: the exact likelihood of the observed levels, from the
// Kalman filter with the integration in its state and the exact diffuse start
// of the levels (kernels/integrated_kalman_filter.hpp).
//
// A complete series keeps the road of every integrated fit (the ARMA model of
// its differences, fitting/integrated_outputs.hpp): with every level observed
// the two likelihoods are one. With a gap the differences next to it are
// unknown, and only the filter of the levels leaves them out exactly.
//
// The road: the Hannan-Rissanen start of the differences of the series with
// its gaps filled by straight lines (shrunk towards white noise where it lies
// outside the stationary or invertible region), then the solve of the exact
// criterion n log(sum e_t^2) + sum log F_t of the observed levels over the
// free factors (phi, theta, Phi, Theta, mu), by Levenberg-Marquardt on its
// least-squares form e_t (prod F_t)^(1/2n) (as criteria/mle_criterion.cpp).
// The report is that of the estimates on the filled series (outputs_at: the
// names, orders and seasonal part), with every output then read from the
// filter of the levels at the estimates: the residuals (NaN at a gap and at
// the diffuse steps, which have no prediction error of finite variance), the
// one-step predictions (the prediction of the level at a gap), the scores,
// the state for the forecasts, the log-likelihood, and the covariance from
// the observed information (the Hessian of the criterion, by central
// differences of its exact gradient).
#pragma once

#include <quorvex/fitting.hpp>

namespace quorvex {

// Whether a fit takes this road: method mle, missing values skipped, a model
// with differences and a missing value in the levels.
bool fits_integrated_gaps(const vector& levels, const fit_settings& settings);

fit_report fit_integrated_gaps(const vector& levels, int p, int q, const fit_settings& settings);

}  // namespace quorvex
