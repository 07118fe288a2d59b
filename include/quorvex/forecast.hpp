// Forecasts of an ARMA(p, q) model from the state after the last observation.
//
// State-space form with k >= max(p, q + 1) states (sign convention of the
// library: y_t - mu = sum phi_j (y_{t-j} - mu) + e_t + sum theta_j e_{t-j}):
//   alpha_t = F alpha_{t-1} + c e_1 + g e_t,   y_t = alpha_t[0],
// F the companion matrix of phi (F[i][0] = phi_{i+1}, F[i][i+1] = 1),
// g = (1, theta_1, ..., theta_q, 0, ...), c = (1 - sum phi) mu, and e_t of
// variance sigma^2. From the state a_0 and its covariance P_0 (in units of
// sigma^2) after the last observation, the h-step forecast is
//   a_h = F a_{h-1} + c e_1,   P_h = F P_{h-1} F' + g g',
//   mean_h = a_h[0],           standard_error_h = sigma sqrt(P_h[0][0]).
// With P_0 = 0 (a state read off a conditional recursion) the variance is
// sigma^2 (psi_0^2 + ... + psi_{h-1}^2) with the MA(infinity) weights psi; for a
// stationary AR part the mean tends to mu and the variance to the variance of
// the series as h grows. A (1 - alpha) prediction interval is
// mean_h -+ z_{1 - alpha/2} standard_error_h under Gaussian innovations.
#pragma once

#include <Eigen/Core>
#include <quorvex/records.hpp>

namespace quorvex {

struct arma_forecast {
  vector mean;            // mean_1 .. mean_steps
  vector standard_error;  // standard_error_1 .. standard_error_steps
};

// Throws std::invalid_argument when steps < 1, sigma is negative or
// infinite, the state has fewer than max(p, q + 1) entries or the covariance is
// not square of the state's size; allocation_too_large when the machine
// cannot hold the answer. NaN in the state gives NaN forecasts, a NaN sigma NaN standard errors.
//
// With d > 0 (ARIMA(p, d, q): the model above holds for the d-th differences
// of the series, mu their mean) the forecasts are of the levels: the state has
// max(p, q + 1) + d entries, the ARMA state of the differences followed by the
// last d levels (kernels/integrated_state.hpp), and the standard errors grow
// without bound with the horizon. d is 0, 1 or 2.
// With seasonal differences D > 0 of period s the integration is
// (1 - B)^d (1 - B^s)^D and the state ends with the last d + s D levels.
arma_forecast forecast_arma(const arma_params& params, double sigma, const vector& state,
                            const Eigen::MatrixXd& state_covariance, int steps, int d = 0,
                            int seasonal_differences = 0, int period = 0);

// The exact Gaussian Kalman filter at given parameters (stationary start, the
// filter of the mle estimator), with what a forecast and a check of the fit
// need: the one-step prediction errors (data units) and their variances (units
// of sigma^2), the filtered state after the last observation with its
// covariance (units of sigma^2, max(p, q + 1) states), and the concentrated
// estimate sigma = sqrt(mean of innovations^2 / variances).
struct kalman_filter_state {
  vector innovations;
  vector variances;
  vector state;
  Eigen::MatrixXd state_covariance;
  double sigma = 0.0;
};

// Throws std::invalid_argument for an empty or non-finite series, phi and
// theta of more than 100 coefficients, or an AR part that is not stationary
// (the filter has no stationary start there).
kalman_filter_state kalman_state(const vector& y, const arma_params& params);

}  // namespace quorvex
