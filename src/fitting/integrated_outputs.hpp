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
void integrate_outputs(const vector& y, int d, bool robust, fit_report& report,
                       const seasonal_order& seasonal = {});

}  // namespace quorvex
