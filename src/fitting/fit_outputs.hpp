// What a user reads off a fit besides the estimates: the innovation scale,
// residuals, one-step predictions, outlier scores, the cleaned series and the
// state the forecasts start from.
//
// Each estimator's outputs come from its own recursion at the estimates:
//   ols          conditional residuals e_t (t >= r; NaN before), sigma the
//                residual standard deviation sqrt(sum e_t^2 / (n - r)),
//                scores e_t / sigma; the state read off the recursion.
//   mle          the exact Gaussian Kalman filter: residuals the prediction
//                errors v_t, sigma the concentrated estimate
//                sqrt((1/n) sum v_t^2 / f_t) (statsmodels' sigma2 at the
//                optimum), scores v_t / (sigma sqrt(f_t)); the filter's state.
//   s, mm        conditional residuals, sigma the S scale. Conditional
//                residuals carry an outlier into the residuals after it, so
//                the scores, cleaned values and state come from the cleaning
//                filter (kernels/cleaning_filter.hpp) at the estimates and
//                sigma: its standardised prediction errors, filtered levels
//                and last state.
//   filtered tau the robust filter's prediction errors u_t (t >= 1) with
//                prediction standard deviations d_t: the rescaled errors
//                u~_t = s u_t / d_t, sigma their Gaussian-consistent tau
//                scale (kernels/tau_scale.hpp), scores u~_t / sigma; cleaned
//                values and state from the cleaning filter at sigma.
//   bs, bmm      BIP residuals a_t at the scale of the stage (sigma_min for the
//                BIP-MM estimator), scores a_t / sigma; the state read off
//                the BIP recursion's cleaned values y_t - a_t + sigma psi(a_t / sigma)
//                and bounded residuals sigma psi(a_t / sigma).
// A |score| above outlier_threshold (3) flags an observation; it is replaced
// by its cleaned value: the filtered level of the cleaning filter (robust
// methods), y_t - a_t + sigma psi(a_t / sigma) (BIP), or the same rule on the
// classical residuals (ols, mle), psi = psi_opt; beyond 3 standard deviations
// each of these is the one-step prediction. Forecasts of the robust methods
// start from the Gaussian filter at the estimates that skips the readings
// typed as faulty, with its own scale (fitting/forecast_start.hpp); where that
// filter does not apply, from the state above at sigma.
#pragma once

#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>

#include "fitting/method_roads.hpp"

namespace quorvex {

// Fills sigma, residuals, fitted, scores, cleaned, outlier_threshold, state,
// state_covariance and forecast_sigma of the report from the estimates and stage already in
// it.
// Scores beyond threshold flag an observation (the fit's outlier_threshold).
// robust_method: whether the fit's method is robust (read only for a stage
// without a criterion of its own).
void describe_fit(const arma_model& model, const estimate_outcome& outcome, double threshold,
                  bool robust_method, fit_report& report);

}  // namespace quorvex
