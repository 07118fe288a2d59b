// The outputs of an ARIMA(p, d, q) fit in the levels of the series.
//
// The estimates of an integrated model are those of the ARMA(p, q) model of
// the d-th differences w = (1 - B)^d y (for the exact likelihood this is the
// likelihood of the levels given their first d values, as with a diffuse start
// of the integration). What a user reads off the fit is in the levels:
//   classical methods (ols, mle): the prediction error of a level given the
//     past levels is that of its difference given the past differences, so
//     the residuals and scores of the differences are those of the levels
//     (NaN for the first d), a cleaned level is y_t minus the correction its
//     difference received, and the forecast state is the state of the
//     differences followed by the last d levels;
//   robust methods: the cleaning filter of the integrated model in levels
//     (kernels/integrated_state.hpp) at the estimates and the fit's scale
//     gives the residuals (prediction errors), the scores, the cleaned levels
//     and the state. Reading the differences instead would turn an additive
//     outlier in the levels into d + 1 flagged differences and shift every
//     cleaned level after it.
#pragma once

#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>

namespace quorvex {

// Turns the outputs of a fit of (1 - B)^d y, already in `report`, into those of
// the levels y (report.n becomes the length of y, report.d d).
// With a seasonal part the differences are (1 - B)^d (1 - B^s)^D y, and "the
// first d levels" above are the first d + s D.
// A series with missing values (NaN) in the levels: the differences next to
// a gap are unknown, and the outputs are read in the levels by filters that
// predict through a gap: the robust methods' cleaning filter (a missing level
// among the first d + s D, which it starts from, carried by interpolation),
// and for the classical methods the exact Kalman filter of the levels
// (exact_levels_outputs). residuals and scores are NaN at a gap, fitted and
// cleaned hold the prediction of the level there.
void integrate_outputs(const vector& y, int d, bool robust, fit_report& report,
                       const seasonal_order& seasonal = {});

// The outputs of the exact Gaussian filter of the levels y (with gaps) at the
// report's expanded estimates, with the integration coefficients c
// (kernels/integrated_kalman_filter.hpp): residuals (NaN at a gap and at the
// diffuse steps), scores at the report's sigma (or, with own_scale, the
// filter's maximum-likelihood sigma, written into the report), fitted and
// cleaned (the prediction at a gap; an observation beyond the threshold with
// its error bounded by psi_opt), and the last state with its covariance in
// units of sigma^2. False, changing nothing, where the AR part is not
// stationary.
bool exact_levels_outputs(const vector& y, const vector& c, bool own_scale, fit_report& report);

}  // namespace quorvex
