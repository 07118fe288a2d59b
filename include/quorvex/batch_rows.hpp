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
#include <string>
#include <vector>

namespace quorvex {

// The caller's storage. Per-series columns have one entry per series; the
// per-observation columns (residuals, cleaned) have one entry per value of
// the concatenated series, or are null when not asked for.
struct batch_columns {
  double* params = nullptr;  // count x (p + q + 1), row-major
  // A seasonal model's rows: (phi, theta, Phi, Theta, mu), p + q + P + Q + 1
  // entries; 0 for the rows of an ARMA model.
  std::size_t seasonal_width = 0;
  double* sigma = nullptr;
  bool* converged = nullptr;
  std::int32_t* iterations = nullptr;
  std::int32_t* outliers = nullptr;
  std::int32_t* status = nullptr;  // an index into batch_statuses::names()
  double* residuals = nullptr;
  double* cleaned = nullptr;
  // Forecasts of the next forecast_steps observations from the state after the
  // last one (forecast.hpp): count x forecast_steps, row-major, or null.
  int forecast_steps = 0;
  double* forecast_mean = nullptr;
  double* forecast_standard_error = nullptr;
};

// The statuses of a batch as small integers: the fit statuses of the fitting
// road as they occur, and two of the batch's own. Safe to use from every
// worker at once.
class batch_statuses {
 public:
  // A series whose fit raised an error (its message is in the batch's errors).
  static constexpr std::int32_t k_error = 0;
  // A series the batch never reached, because it was stopped first.
  static constexpr std::int32_t k_not_fitted = 1;

  batch_statuses();
  std::int32_t code(const std::string& status);
  // Every name, by code; read it once the workers are done.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace quorvex
