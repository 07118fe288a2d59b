// What a user reads off a fit besides the estimates: the innovation scale,
// residuals, one-step predictions, outlier scores, the cleaned series and the
// state the forecasts start from.
#pragma once

#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>

#include "fitting/method_roads.hpp"

namespace quorvex {

// Fills sigma, residuals, fitted, scores, cleaned, state and state_covariance
// of the report from the estimates already in it.
void describe_fit(const arma_model& model, const estimate_outcome& outcome, fit_report& report);

}  // namespace quorvex
