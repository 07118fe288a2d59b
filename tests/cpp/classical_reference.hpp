// Shared pieces of the tests of the estimation frame, OLS and MLE: the
// conditional residuals written term by term and checks of a fit's start and
// of the caller's model.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <memory>
#include <quorvex/records.hpp>
#include <random>
#include <string>
#include <vector>

#include "arma_series.hpp"
#include "derivative_check.hpp"

namespace classical_test {

using Eigen::VectorXd;

using quorvex_test::simulate_arma;

// Sum of squared conditional residuals over t = r .. n - 1, each residual
// e_t = y_t - mu - sum phi_j (y_{t-j} - mu) - sum theta_j e_{t-j}.
inline double conditional_sum_of_squares(const quorvex::arma_model& m, const VectorXd& phi,
                                         const VectorXd& theta, double mu) {
  std::vector<double> e(m.n, 0.0);
  double sum = 0.0;
  for (int t = m.r; t < m.n; ++t) {
    double v = m.y[t] - mu;
    for (int j = 0; j < m.p; ++j) v -= phi[j] * (m.y[t - 1 - j] - mu);
    for (int j = 0; j < m.q; ++j) v -= theta[j] * e[t - 1 - j];
    e[t] = v;
    sum += v * v;
  }
  return sum;
}

using quorvex_test::expect_jet_matches_double_and_differences;
using quorvex_test::point;
using quorvex_test::to_vector;

// The initial values of a fit from the frame are the Hannan-Rissanen start:
// its parameters, and its result (converged, cost 0, no report).
inline void expect_hannan_rissanen_start(const quorvex::arma_fit& fit,
                                         const quorvex::arma_fit& start) {
  ASSERT_TRUE(fit.initial_params.has_value());
  ASSERT_TRUE(fit.initial_result.has_value());
  EXPECT_EQ(fit.initial_params->phi, start.params.phi);
  EXPECT_EQ(fit.initial_params->theta, start.params.theta);
  EXPECT_EQ(fit.initial_params->mu, start.params.mu);
  EXPECT_EQ(fit.initial_result->method, quorvex::estimation_method::hannan_rissanen);
  EXPECT_TRUE(fit.initial_result->convergence);
  EXPECT_EQ(fit.initial_result->final_cost, 0.0);
  EXPECT_TRUE(fit.initial_result->report.empty());
}

// An estimator leaves the caller's model exactly as it was.
inline void expect_same_model(const quorvex::arma_model& after, const quorvex::arma_model& before) {
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.p, before.p);
  EXPECT_EQ(after.q, before.q);
  EXPECT_EQ(after.n, before.n);
  EXPECT_EQ(after.r, before.r);
  EXPECT_EQ(after.num_params, before.num_params);
  EXPECT_EQ(after.mu, before.mu);
  EXPECT_EQ(after.sigma, before.sigma);
}

}  // namespace classical_test
