// One row of a batch per series: what a batch keeps of each fit, written into
// storage that the caller allocated once for the whole batch, so that a batch
// of a million series holds a million rows and never a million reports.
//
// Row i of the parameters holds (phi_1 .. phi_p, theta_1 .. theta_q, mu) in
// the sign convention of the fitting road:
//   y_t - mu = sum_j phi_j (y_{t-j} - mu) + e_t + sum_j theta_j e_{t-j}.
// The outlier count is the number of observations whose standardised residual
// (score) exceeds the fit's outlier threshold in absolute value; a score that
// is not defined (NaN, before the recursion starts) is never an outlier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <quorvex/batch_rows.hpp>
#include <quorvex/fitting.hpp>
#include <string>
#include <utility>
#include <vector>

#include "solve/solve_status.hpp"

namespace quorvex {

// Number of |scores[t]| > threshold.
std::int32_t count_outliers(const vector& scores, double threshold);

// Fills row `row` (whose observations start at `first` in the per-observation
// columns) for a series never fitted (k_not_fitted) or whose fit failed
// (k_error): NaN estimates, not converged, no iterations, no outliers, NaN
// series outputs and forecasts.
void write_empty_row(const batch_columns& out, int p, int q, std::size_t row, std::size_t first,
                     std::size_t length, std::int32_t status);

// Writes the report of row `row`, a series of `length` observations, into the
// columns, forecasts aside.
void write_report_row(const batch_columns& out, const fit_report& report, std::size_t row,
                      std::size_t first, std::size_t length, batch_statuses& statuses);

// Writes the forecasts of row `row` from its report when the columns ask for
// them. Throws what forecast_arma throws (the row's forecasts are then NaN).
void write_forecast_row(const batch_columns& out, const fit_report& report, std::size_t row);

}  // namespace quorvex
