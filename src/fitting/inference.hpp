// Precision of the estimates and the criteria that compare fits: the
// covariance of (phi, theta, mu), the log-likelihood and the number of
// estimated parameters.
#pragma once

#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>

#include "fitting/method_roads.hpp"

namespace quorvex {

// Fills covariance, loglik and num_params of the report.
void infer_fit(const arma_model& model, const estimate_outcome& outcome, fit_report& report);

}  // namespace quorvex
