// The batch against the fitting road run alone on each series: every row, on
// any number of workers, is the fit of its series, bit for bit; a failing
// series becomes an error row with the road's own message; forecasts are the
// package's forecasts of each fit; a stop ends the batch and leaves the rows it
// never reached marked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <quorvex/forecast.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "arma_series.hpp"
#include "fitting/fit_batch.hpp"

namespace {

using quorvex::batch_columns;
using quorvex::batch_series;
using quorvex::fit_batch;
using quorvex::fit_report;
using quorvex::fit_settings;

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

constexpr int k_steps = 3;  // forecasts of every row

// Concatenated series and storage for one batch's rows.
struct batch_data {
  std::vector<double> values;
  // One entry more than there are series: series i occupies [offsets[i], offsets[i + 1]) of
  // values. The leading 0 makes that hold for the first series, and an empty series shows as two
  // equal offsets.
  std::vector<std::int64_t> offsets{0};
  std::vector<double> params, sigma, residuals, cleaned, forecast_mean, forecast_se;
  std::unique_ptr<bool[]> converged;  // std::vector<bool> packs bits: no bool* into it
  std::vector<std::int32_t> iterations, outliers, status;

  // Appending can reallocate both vectors, so all series must be added before input() or columns()
  // hands out pointers.
  void add(const Eigen::VectorXd& y) {
    values.insert(values.end(), y.data(), y.data() + y.size());
    offsets.push_back(static_cast<std::int64_t>(values.size()));
  }
  std::size_t count() const { return offsets.size() - 1; }
  // Returns a copy, so the reference fit works on its own storage and not on the batch's input.
  Eigen::VectorXd series(std::size_t i) const {
    return Eigen::Map<const Eigen::VectorXd>(values.data() + offsets[i],
                                             offsets[i + 1] - offsets[i]);
  }
  batch_series input() const { return {values.data(), offsets.data(), count()}; }
  // Sizes and refills the output storage and returns raw pointers into it. They hold until the
  // next call, which replaces the converged array, or until this object goes away, so a batch must
  // have finished by then.
  batch_columns columns(int p, int q) {
    const std::size_t n = count();
    params.assign(n * static_cast<std::size_t>(p + q + 1), 0.0);
    sigma.assign(n, 0.0);
    converged = std::make_unique<bool[]>(n);
    // The fill values differ from what the tests expect of a row the batch has written. A status
    // left at -1 becomes a huge index after the cast to size_t, and at() throws; NaN expected in
    // params cannot come from the 0.0 fill.
    iterations.assign(n, -1);
    outliers.assign(n, -1);
    status.assign(n, -1);
    residuals.assign(values.size(), 0.0);
    cleaned.assign(values.size(), 0.0);
    batch_columns out;
    out.params = params.data();
    out.sigma = sigma.data();
    out.converged = converged.get();
    out.iterations = iterations.data();
    out.outliers = outliers.data();
    out.status = status.data();
    out.residuals = residuals.data();
    out.cleaned = cleaned.data();
    forecast_mean.assign(n * k_steps, 0.0);
    forecast_se.assign(n * k_steps, 0.0);
    out.forecast_steps = k_steps;
    out.forecast_mean = forecast_mean.data();
    out.forecast_standard_error = forecast_se.data();
    return out;
  }
};

// Series of several lengths and models, and the failures a batch meets: too
// short, a NaN, a constant series, an empty one.
batch_data mixed_series() {
  batch_data data;
  // Nine rows with phi from 0.5 to 0.82, theta from 0.3 down to -0.1, mean 0 to 8 and length 60 to
  // 260. Unequal lengths make any slip in the offsets visible and let workers finish out of order.
  for (int i = 0; i < 9; ++i) {
    Eigen::VectorXd y = quorvex_test::simulate_arma({0.5 + 0.04 * i}, {0.3 - 0.05 * i}, 1.0 * i,
                                                    60 + 25 * i, 100 + static_cast<unsigned>(i));
    // Applies to i = 1, 4 and 7, at positions 11, 14 and 17.
    if (i % 3 == 1) y[10 + i] += 12.0;  // an additive outlier
    data.add(y);
  }
  data.add(Eigen::VectorXd::LinSpaced(4, 0.0, 1.0));  // too short for ARMA(1, 1)
  Eigen::VectorXd with_nan = quorvex_test::simulate_arma({0.5}, {0.2}, 0.0, 80, 7);
  with_nan[33] = k_nan;
  data.add(with_nan);
  data.add(Eigen::VectorXd::Constant(50, 2.5));
  data.add(Eigen::VectorXd());
  return data;
}

// Returns the exception's message, or an empty string on success, and fills report only in that
// case. The expected failures are thus not listed anywhere: this call decides them row by row. The
// orders 1, 1 must match those given to the batch.
std::string fit_alone(const Eigen::VectorXd& y, const fit_settings& settings, fit_report& report) {
  try {
    report = quorvex::fit_arma(y, 1, 1, settings);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class batch_rows_equal_fits : public ::testing::TestWithParam<const char*> {};

TEST_P(batch_rows_equal_fits, on_one_and_on_three_workers) {
  fit_settings settings;
  settings.method = GetParam();
  batch_data data = mixed_series();
  for (int n_jobs : {1, 3}) {
    fit_batch batch(data.input(), 1, 1, settings, data.columns(1, 1), n_jobs);
    batch.join();
    const std::vector<quorvex::batch_error> errors = batch.errors();
    std::size_t next_error = 0;
    for (std::size_t i = 0; i < data.count(); ++i) {
      SCOPED_TRACE("series " + std::to_string(i) + ", n_jobs " + std::to_string(n_jobs));
      fit_report alone;
      const std::string message = fit_alone(data.series(i), settings, alone);
      const std::string& status = batch.status_names().at(static_cast<std::size_t>(data.status[i]));
      if (!message.empty()) {
        ASSERT_LT(next_error, errors.size());
        EXPECT_EQ(errors[next_error].row, i);
        EXPECT_EQ(errors[next_error].message, message);
        ++next_error;
        EXPECT_EQ(status, "error");
        EXPECT_TRUE(std::isnan(data.params[3 * i]) && std::isnan(data.sigma[i]));
        continue;
      }
      // Bit for bit: the same road on the same data in the same order of
      // operations, whatever thread runs it.
      EXPECT_EQ(data.params[3 * i], alone.phi[0]);
      EXPECT_EQ(data.params[3 * i + 1], alone.theta[0]);
      EXPECT_EQ(data.params[3 * i + 2], alone.mu);
      EXPECT_EQ(data.sigma[i], alone.sigma);
      EXPECT_EQ(data.converged[i], alone.converged);
      EXPECT_EQ(data.iterations[i], alone.iterations);
      EXPECT_EQ(status, alone.status);
      // The workers skip the covariance and the likelihood (none is in a
      // row); the caller's thread, which ran the batch, still makes them.
      if (alone.converged) {
        EXPECT_TRUE(alone.covariance.allFinite() && std::isfinite(alone.loglik));
      }
      int outliers = 0;
      for (Eigen::Index t = 0; t < alone.scores.size(); ++t) {
        if (std::abs(alone.scores[t]) > alone.outlier_threshold) ++outliers;
      }
      EXPECT_EQ(data.outliers[i], outliers);
      const quorvex::arma_forecast forecast = quorvex::forecast_arma(
          quorvex::arma_params(alone.phi, alone.theta, alone.mu), alone.forecast_sigma, alone.state,
          alone.state_covariance, k_steps);
      for (int h = 0; h < k_steps; ++h) {
        EXPECT_EQ(data.forecast_mean[k_steps * i + h], forecast.mean[h]);
        EXPECT_EQ(data.forecast_se[k_steps * i + h], forecast.standard_error[h]);
      }
      for (Eigen::Index t = 0; t < alone.residuals.size(); ++t) {
        const double batch_residual = data.residuals[data.offsets[i] + t];
        EXPECT_TRUE(batch_residual == alone.residuals[t] ||
                    (std::isnan(batch_residual) && std::isnan(alone.residuals[t])));
        EXPECT_EQ(data.cleaned[data.offsets[i] + t], alone.cleaned[t]);
      }
    }
    EXPECT_EQ(next_error, errors.size());
    EXPECT_EQ(batch.completed(), data.count());
  }
}

INSTANTIATE_TEST_SUITE_P(methods, batch_rows_equal_fits, ::testing::Values("mle", "bip_mm"));

TEST(fit_batch, a_stop_ends_the_batch_and_marks_the_rows_never_reached) {
  batch_data data;
  for (int i = 0; i < 400; ++i)
    data.add(quorvex_test::simulate_arma({0.6}, {0.3}, 0.0, 300, 1 + i));
  // The caller's own stop request, raised after a few series, stops every worker.
  std::atomic<int> polls{0};
  fit_settings settings;
  settings.method = "bip_mm";
  // Atomic because several workers may poll at once. fetch_add returns the old value, so the first
  // 201 polls answer false and the later ones true; the counter only grows, so the request is
  // never withdrawn. It is declared before the batch and therefore outlives it.
  settings.stop_requested = [&polls] { return polls.fetch_add(1) > 200; };
  fit_batch batch(data.input(), 1, 1, settings, data.columns(1, 1), 2);
  const auto begin = std::chrono::steady_clock::now();
  // wait_for returns true once the batch is done, so the loop ends with the last worker, and the
  // time limit below measures how promptly the stop took effect.
  while (!batch.wait_for(std::chrono::milliseconds(50))) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  batch.join();
  EXPECT_LT(batch.completed(), data.count());
  std::size_t never_reached = 0;
  for (std::size_t i = 0; i < data.count(); ++i) {
    const std::string& status = batch.status_names().at(static_cast<std::size_t>(data.status[i]));
    if (status == "not fitted") {
      ++never_reached;
      // The storage was filled with 0.0 and -1, so NaN and 0 show that the batch itself marks the
      // rows it skipped.
      EXPECT_TRUE(std::isnan(data.params[3 * i]) && data.iterations[i] == 0);
    } else {
      EXPECT_TRUE(status == "converged" || status == "interrupted") << status;
    }
  }
  // A series cut short as "interrupted" was reached and counts as completed; only the "not fitted"
  // rows make up the difference.
  EXPECT_EQ(never_reached, data.count() - batch.completed());
}

// These mistakes concern the whole call, so the constructor throws instead of producing one error
// row per series. Each call below departs from an acceptable one in a single argument, and all can
// share the same output columns.
TEST(fit_batch, refuses_what_no_series_could_be_fitted_with) {
  batch_data data = mixed_series();
  const batch_columns out = data.columns(1, 1);
  fit_settings unknown_method;
  unknown_method.method = "nope";
  fit_settings no_tolerance;
  no_tolerance.tol = 0.0;
  const fit_settings plain;
  std::vector<std::int64_t> decreasing = data.offsets;
  // The offsets begin 0, 60, 145; setting the third to 59 would give series 1 a length of -1.
  decreasing[2] = decreasing[1] - 1;
  const batch_series bad_offsets{data.values.data(), decreasing.data(), data.count()};
  EXPECT_THROW(fit_batch(data.input(), 1, 1, unknown_method, out, 1), std::invalid_argument);
  EXPECT_THROW(fit_batch(data.input(), 1, 1, no_tolerance, out, 1), std::invalid_argument);
  EXPECT_THROW(fit_batch(data.input(), 1, 1, plain, out, 0), std::invalid_argument);
  EXPECT_THROW(fit_batch(data.input(), -1, 1, plain, out, 1), std::invalid_argument);
  EXPECT_THROW(fit_batch(bad_offsets, 1, 1, plain, out, 1), std::invalid_argument);
}

}  // namespace
