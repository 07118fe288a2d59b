// The robust start's memo (fit_settings::start_memo): a fit whose start takes
// partial autocorrelations another fit chose counts their work as its own, so
// that a work limit stops its solves at the iteration where it stops them
// without the memo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <quorvex/fitting.hpp>
#include <quorvex/interruption.hpp>

#include "arma_series.hpp"

namespace {

using quorvex::fit_report;
using quorvex::fit_settings;

// y_t = y_{t-12} + w_t, w an AR(1): one seasonal difference.
quorvex::vector seasonal_walk() {
  const Eigen::VectorXd w = quorvex_test::simulate_arma({0.5}, {}, 0.0, 150, 31);
  quorvex::vector y(150);
  for (int t = 0; t < 150; ++t) {
    y[t] = t < 12 ? 20.0 + 5.0 * std::sin(2.0 * M_PI * t / 12.0) : y[t - 12] + w[t];
  }
  return y;
}

fit_settings airline_like() {
  fit_settings settings;
  settings.method = "mm";
  settings.seasonal = {0, 1, 1, 12};
  return settings;
}

fit_report fit_within(const quorvex::vector& y, const fit_settings& settings, std::int64_t limit) {
  const quorvex::work_limit_scope bound(limit);
  return quorvex::fit_arma(y, 1, 1, settings);
}

TEST(RobustStartMemo, AWorkLimitStopsAFitWithAWarmMemoWhereItStopsAlone) {
  const quorvex::vector y = seasonal_walk();
  const fit_settings alone = airline_like();
  const std::int64_t before = quorvex::work_counted();
  const fit_report free_fit = quorvex::fit_arma(y, 1, 1, alone);
  const std::int64_t work = quorvex::work_counted() - before;
  ASSERT_TRUE(free_fit.converged);
  // Most of the work is the start's search, then the solves and the
  // outputs: the largest of these limits that stops the solves short.
  std::int64_t limit = 0;
  fit_report stopped;
  for (int tenths = 9; tenths >= 1 && stopped.status != "iteration limit"; --tenths) {
    limit = work / 10 * tenths;
    stopped = fit_within(y, alone, limit);
  }
  ASSERT_EQ(stopped.status, "iteration limit");
  ASSERT_LT(stopped.iterations, free_fit.iterations);

  // The memo warmed by a fit of a longer reach (MA order 13 + 12 Q, Q = 2),
  // whose search covers this fit's.
  fit_settings shared = airline_like();
  shared.start_memo = quorvex::make_robust_start_memo();
  fit_settings longer = shared;
  longer.seasonal = {0, 1, 2, 12};
  quorvex::fit_arma(y, 1, 1, longer);
  const fit_report warm = fit_within(y, shared, limit);
  EXPECT_EQ(warm.status, stopped.status);
  EXPECT_EQ(warm.iterations, stopped.iterations);
  EXPECT_EQ(warm.phi, stopped.phi);
  EXPECT_EQ(warm.theta, stopped.theta);
  EXPECT_EQ(warm.initial.phi, stopped.initial.phi);
}

}  // namespace
