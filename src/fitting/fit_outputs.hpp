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
//   s, mm        conditional residuals at the S scale (sigma), scores
//                e_t / sigma; the cleaned values and the state come from the
//                robust filter at the estimates, so that an outlier near the
//                end does not carry into the forecast.
//   ftau         the robust filter's prediction errors u_t (t >= 1) with
//                prediction standard deviations d_t: the rescaled errors
//                u~_t = s u_t / d_t, sigma their Gaussian-consistent tau
//                scale (kernels/tau_scale.hpp), scores u~_t / sigma; cleaned
//                values and state from the same filter.
//   bs, bmm      BIP residuals a_t at the scale of the stage (sigma_min for
//                bip_mm), scores a_t / sigma; the state read off the BIP
//                recursion's cleaned values and bounded residuals.
// A |score| above outlier_threshold (3) flags an observation; it is replaced
// by its cleaned value: y_t - e_t + sigma psi(e_t / sigma) with psi = psi_opt
// for the residual recursions (the one-step prediction beyond 3 sigma; the
// value the BIP recursion itself feeds forward), and the filtered level
// y_t - u_t + d_t psi_H(u_t / d_t) (Huber at 1.55) where the robust filter
// gives them.
#pragma once

#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>

#include "fitting/method_roads.hpp"

namespace quorvex {

// Scores beyond this magnitude flag an observation: about 0.27% of clean
// Gaussian observations.
constexpr double k_outlier_threshold = 3.0;

// Fills sigma, residuals, fitted, scores, cleaned, outlier_threshold, state
// and state_covariance of the report from the estimates and stage already in
// it.
void describe_fit(const arma_model& model, const estimate_outcome& outcome, fit_report& report);

}  // namespace quorvex
