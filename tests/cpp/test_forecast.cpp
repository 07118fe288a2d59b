// Forecasts from a state (forecast_arma) and the Gaussian filter state at given
// parameters (kalman_state), against closed forms worked by hand.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <quorvex/forecast.hpp>
#include <stdexcept>

#include "arma_series.hpp"
#include "kernels/kalman_likelihood.hpp"

namespace {

using quorvex::arma_params;
using quorvex::vector;

vector vec(std::initializer_list<double> values) {
  vector v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// AR(1) from a known state: mean_h = mu + phi^h (y_n - mu), variance
// sigma^2 (1 + phi^2 + ... + phi^(2(h-1))).
TEST(ForecastArma, Ar1FromAKnownStateByHand) {
  const double phi = 0.7, mu = 2.0, sigma = 1.5, last = 5.0;
  const quorvex::arma_forecast fc = quorvex::forecast_arma(
      arma_params(vec({phi}), vector(), mu), sigma, vec({last}), Eigen::MatrixXd::Zero(1, 1), 6);
  double sum = 0.0;
  for (int h = 1; h <= 6; ++h) {
    sum += std::pow(phi, 2 * (h - 1));
    EXPECT_NEAR(fc.mean[h - 1], mu + std::pow(phi, h) * (last - mu), 1e-12);
    EXPECT_NEAR(fc.standard_error[h - 1], sigma * std::sqrt(sum), 1e-12);
  }
}

// MA(1), state (y_n, theta e_n): mean_1 = mu + theta e_n, then mu; standard
// error sigma, then sigma sqrt(1 + theta^2). An uncertain state adds its
// variance: P_0 = diag(0, v) makes the first variance sigma^2 (1 + v).
TEST(ForecastArma, Ma1WithCertainAndUncertainStateByHand) {
  const double theta = -0.4, mu = 1.0, sigma = 2.0, e_last = 1.5;
  const arma_params params(vector(), vec({theta}), mu);
  const vector state = vec({0.3, theta * e_last});
  const quorvex::arma_forecast fc =
      quorvex::forecast_arma(params, sigma, state, Eigen::MatrixXd::Zero(2, 2), 3);
  EXPECT_NEAR(fc.mean[0], mu + theta * e_last, 1e-12);
  EXPECT_NEAR(fc.mean[1], mu, 1e-12);
  EXPECT_NEAR(fc.mean[2], mu, 1e-12);
  EXPECT_NEAR(fc.standard_error[0], sigma, 1e-12);
  EXPECT_NEAR(fc.standard_error[1], sigma * std::sqrt(1 + theta * theta), 1e-12);

  Eigen::MatrixXd uncertain = Eigen::MatrixXd::Zero(2, 2);
  uncertain(1, 1) = 0.25;
  const quorvex::arma_forecast wider = quorvex::forecast_arma(params, sigma, state, uncertain, 1);
  EXPECT_NEAR(wider.standard_error[0], sigma * std::sqrt(1.25), 1e-12);
}

TEST(ForecastArma, CallerMistakesThrowAndNanStateGivesNan) {
  const arma_params params(vec({0.5}), vec({0.2}), 0.0);
  const Eigen::MatrixXd cov2 = Eigen::MatrixXd::Zero(2, 2);
  EXPECT_THROW(quorvex::forecast_arma(params, 1.0, vec({0.0, 0.0}), cov2, 0),
               std::invalid_argument);
  EXPECT_THROW(quorvex::forecast_arma(params, -1.0, vec({0.0, 0.0}), cov2, 1),
               std::invalid_argument);
  EXPECT_THROW(quorvex::forecast_arma(params, 1.0, vec({0.0}), Eigen::MatrixXd::Zero(1, 1), 1),
               std::invalid_argument);
  EXPECT_THROW(quorvex::forecast_arma(params, 1.0, vec({0.0, 0.0}), Eigen::MatrixXd::Zero(3, 3), 1),
               std::invalid_argument);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const quorvex::arma_forecast fc = quorvex::forecast_arma(params, 1.0, vec({nan, 0.0}), cov2, 2);
  EXPECT_TRUE(std::isnan(fc.mean[0]));
  const quorvex::arma_forecast no_scale =
      quorvex::forecast_arma(params, nan, vec({1.0, 0.0}), cov2, 1);
  EXPECT_DOUBLE_EQ(no_scale.mean[0], 0.5);
  EXPECT_TRUE(std::isnan(no_scale.standard_error[0]));
  EXPECT_THROW(quorvex::forecast_arma(params, std::numeric_limits<double>::infinity(),
                                      vec({0.0, 0.0}), cov2, 1),
               std::invalid_argument);
}

// For AR(1) the exact filter is known in closed form: the first prediction is
// mu with variance 1 / (1 - phi^2), every later one mu + phi (y_{t-1} - mu)
// with variance 1; the state after the last observation is y_{n-1}, known
// exactly.
TEST(KalmanState, Ar1InnovationsByHand) {
  const double phi = 0.6, mu = 1.0;
  const vector y = quorvex_test::simulate_arma({phi}, {}, mu, 50, 3);
  const quorvex::kalman_filter_state out =
      quorvex::kalman_state(y, arma_params(vec({phi}), vector(), mu));
  ASSERT_EQ(out.state.size(), 1);
  EXPECT_NEAR(out.innovations[0], y[0] - mu, 1e-12);
  EXPECT_NEAR(out.variances[0], 1.0 / (1.0 - phi * phi), 1e-12);
  double sum = (y[0] - mu) * (y[0] - mu) * (1.0 - phi * phi);
  for (int t = 1; t < 50; ++t) {
    const double v = y[t] - mu - phi * (y[t - 1] - mu);
    EXPECT_NEAR(out.innovations[t], v, 1e-12);
    EXPECT_NEAR(out.variances[t], 1.0, 1e-12);
    sum += v * v;
  }
  EXPECT_NEAR(out.state[0], y[49], 1e-12);
  EXPECT_NEAR(out.state_covariance(0, 0), 0.0, 1e-12);
  EXPECT_NEAR(out.sigma, std::sqrt(sum / 50.0), 1e-12);
}

// The innovations reproduce the likelihood criterion of the mle estimator:
// n log(sum v^2 / f) + sum log f.
TEST(KalmanState, InnovationsGiveTheMleCriterion) {
  const vector phi = vec({0.5, -0.2}), theta = vec({0.4});
  const vector y = quorvex_test::simulate_arma({0.5, -0.2}, {0.4}, 3.0, 120, 11);
  const quorvex::kalman_filter_state out = quorvex::kalman_state(y, arma_params(phi, theta, 3.0));
  double criterion = 0.0;
  ASSERT_TRUE(
      quorvex::kalman_criterion(y.data(), 120, phi.data(), 2, theta.data(), 1, 3.0, 2, criterion));
  const double sum = (out.innovations.array().square() / out.variances.array()).sum();
  EXPECT_NEAR(120.0 * std::log(sum) + out.variances.array().log().sum(), criterion, 1e-9);
}

TEST(KalmanState, NonStationaryOrBadSeriesThrow) {
  const vector y = vec({1.0, 2.0, 3.0});
  EXPECT_THROW(quorvex::kalman_state(y, arma_params(vec({1.2}), vector(), 0.0)),
               std::invalid_argument);
  EXPECT_THROW(quorvex::kalman_state(vector(), arma_params(vec({0.2}), vector(), 0.0)),
               std::invalid_argument);
  EXPECT_THROW(
      quorvex::kalman_state(vec({1.0, std::nan("")}), arma_params(vec({0.2}), vector(), 0.0)),
      std::invalid_argument);
}

}  // namespace
