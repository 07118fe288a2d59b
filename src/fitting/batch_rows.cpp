/*
 * Writes one series' fit, or the lack of one, into slices of column storage that the caller owns.
 * The row index selects a fixed-width slice of the parameters and forecasts, while `first` and
 * `length` select the series' slice of the residuals and cleaned values, two columns that are
 * skipped when null. A fitted series needs write_report_row and write_forecast_row, because the
 * former leaves the forecast columns alone; write_empty_row covers both for a series without a
 * fit. Status text becomes an integer through batch_statuses, whose list of names is shared by the
 * rows under a mutex.
 */
#include "fitting/batch_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <quorvex/forecast.hpp>

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// A series output of the report into `length` slots, NaN where it has no value.
void copy_series(const vector& from, std::size_t length, double* to) {
  // An empty output gives have = 0 and so `length` NaNs; one longer than its slots is cut, which
  // keeps it out of whatever follows them.
  const std::size_t have = std::min(static_cast<std::size_t>(from.size()), length);
  std::copy(from.data(), from.data() + have, to);
  std::fill(to + have, to + length, k_nan);
}

void fill_forecasts(const batch_columns& out, std::size_t row) {
  if (out.forecast_steps <= 0) return;
  const std::size_t steps = static_cast<std::size_t>(out.forecast_steps);
  // Rows lie end to end: with 12 steps, row 3 owns entries 36 to 47 of both columns.
  std::fill(out.forecast_mean + row * steps, out.forecast_mean + (row + 1) * steps, k_nan);
  std::fill(out.forecast_standard_error + row * steps,
            out.forecast_standard_error + (row + 1) * steps, k_nan);
}

}  // namespace

// A code is a position in names_, so error is 0 and not_fitted is 1 before any lookup; reordering
// these two would change both codes.
batch_statuses::batch_statuses()
    : names_{status_name(solve_status::error), status_name(solve_status::not_fitted)} {}

std::int32_t batch_statuses::code(const std::string& status) {
  // A handful of names for the whole batch: a linear search under a lock costs
  // nanoseconds next to a fit.
  std::lock_guard<std::mutex> guard(mutex_);
  // Search and append share one lock, as otherwise two threads could each add the same new name.
  // Names are only appended here, so a code already written to a row keeps its meaning; the first
  // name beyond the initial two gets 2.
  const auto found = std::find(names_.begin(), names_.end(), status);
  if (found != names_.end()) return static_cast<std::int32_t>(found - names_.begin());
  names_.push_back(status);
  return static_cast<std::int32_t>(names_.size() - 1);
}

std::int32_t count_outliers(const vector& scores, double threshold) {
  std::int32_t count = 0;
  for (Eigen::Index t = 0; t < scores.size(); ++t) {
    // NaN compares false: undefined scores are never counted.
    if (std::abs(scores[t]) > threshold) ++count;
  }
  return count;
}

void write_empty_row(const batch_columns& out, int p, int q, std::size_t row, std::size_t first,
                     std::size_t length, std::int32_t status) {
  // This width has to agree with write_report_row's, or rows would overlap: with p = 2, q = 1 and
  // no seasonal width it is 4, and row 3 starts at entry 12.
  const std::size_t k =
      out.seasonal_width > 0 ? out.seasonal_width : static_cast<std::size_t>(p + q + 1);
  std::fill(out.params + row * k, out.params + (row + 1) * k, k_nan);
  out.sigma[row] = k_nan;
  out.converged[row] = false;
  out.iterations[row] = 0;
  out.outliers[row] = 0;
  out.status[row] = status;
  if (out.residuals != nullptr)
    std::fill(out.residuals + first, out.residuals + first + length, k_nan);
  if (out.cleaned != nullptr) std::fill(out.cleaned + first, out.cleaned + first + length, k_nan);
  fill_forecasts(out, row);
}

void write_report_row(const batch_columns& out, const fit_report& report, std::size_t row,
                      std::size_t first, std::size_t length, batch_statuses& statuses) {
  const std::size_t k = out.seasonal_width > 0 ? out.seasonal_width
                                               : static_cast<std::size_t>(report.p + report.q + 1);
  double* params = out.params + row * k;
  std::copy(report.phi.data(), report.phi.data() + report.p, params);
  std::copy(report.theta.data(), report.theta.data() + report.q, params + report.p);
  if (out.seasonal_width > 0) {
    // The seasonal coefficients follow the p + q plain ones, Phi before Theta; std::copy returns
    // the end of Phi, which is where Theta begins.
    double* at = params + report.p + report.q;
    at = std::copy(report.seasonal_phi.data(),
                   report.seasonal_phi.data() + report.seasonal_phi.size(), at);
    std::copy(report.seasonal_theta.data(),
              report.seasonal_theta.data() + report.seasonal_theta.size(), at);
  }
  // mu takes the last slot of the row's width, with or without seasonal coefficients before it.
  params[k - 1] = report.mu;
  out.sigma[row] = report.sigma;
  out.converged[row] = report.converged;
  out.iterations[row] = report.iterations;
  out.outliers[row] = count_outliers(report.scores, report.outlier_threshold);
  out.status[row] = statuses.code(report.status);
  if (out.residuals != nullptr) copy_series(report.residuals, length, out.residuals + first);
  if (out.cleaned != nullptr) copy_series(report.cleaned, length, out.cleaned + first);
}

void write_forecast_row(const batch_columns& out, const fit_report& report, std::size_t row) {
  if (out.forecast_steps <= 0) return;
  // NaN goes in before the forecast is computed, so a throw from forecast_arma leaves a defined
  // row behind.
  fill_forecasts(out, row);
  // The same call as the package's ARMAResult.forecast: the fit's estimates,
  // forecast scale and the state after the last observation.
  const arma_forecast forecast = forecast_arma(
      arma_params(report.phi, report.theta, report.mu), report.forecast_sigma, report.state,
      report.state_covariance, out.forecast_steps, report.d, report.seasonal.D, report.seasonal.s);
  const std::size_t steps = static_cast<std::size_t>(out.forecast_steps);
  std::copy(forecast.mean.data(), forecast.mean.data() + steps, out.forecast_mean + row * steps);
  std::copy(forecast.standard_error.data(), forecast.standard_error.data() + steps,
            out.forecast_standard_error + row * steps);
}

}  // namespace quorvex
