// Filtered tau estimator: state dimension, the data-only constants of the
// functor, the objective in the white-noise case (closed form) and for n = 1,
// jet against double against finite differences through the autodiff cost
// function, and the fit assembled by the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <quorvex/estimators.hpp>
#include <random>
#include <vector>

#include "arma_series.hpp"
#include "derivative_check.hpp"
#include "estimators/frame.hpp"
#include "estimators/ftau_cost.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/robust_filter.hpp"

namespace quorvex {
namespace {

using Eigen::VectorXd;
using estimators::ftau::cost;

// The library's normal distribution over the 32-bit Twister, burn-in 100.
VectorXd simulate_arma(const std::vector<double>& phi, const std::vector<double>& theta, double mu,
                       int n, unsigned seed) {
  return quorvex_test::simulate_arma(phi, theta, mu, n, seed, 1.0, 100,
                                     quorvex_test::normal_stream::library_32);
}

double sorted_median(const VectorXd& x) {
  std::vector<double> v(x.data(), x.data() + x.size());
  std::sort(v.begin(), v.end());
  const size_t m = v.size();
  return m % 2 ? v[m / 2] : 0.5 * (v[m / 2 - 1] + v[m / 2]);
}

// Q in double precision at (phi, theta, mu) through the functor.
double objective(const cost& functor, std::vector<double> phi, std::vector<double> theta,
                 double mu) {
  double placeholder = 0.0;
  const double* blocks[3] = {phi.empty() ? &placeholder : phi.data(),
                             theta.empty() ? &placeholder : theta.data(), &mu};
  double q = 0.0;
  EXPECT_TRUE(functor(blocks, &q));
  return q;
}

TEST(FtauCost, StateDimensionIsMaxOfPAndQPlusOne) {
  struct row {
    int p, q, k;
  };
  const VectorXd y = simulate_arma({}, {}, 0.0, 20, 1);
  for (const row r : {row{0, 0, 1}, row{1, 0, 1}, row{1, 1, 2}, row{2, 0, 2}, row{2, 2, 3},
                      row{0, 3, 4}, row{5, 1, 5}}) {
    const cost functor(arma_model(y, r.p, r.q));
    EXPECT_EQ(functor.state_dim, r.k) << r.p << "," << r.q;
    EXPECT_EQ(functor.start_cov.rows(), r.k);
  }
}

TEST(FtauCost, DataOnlyConstantsAreComputedFromTheSeries) {
  VectorXd y = simulate_arma({0.5}, {0.3}, 3.0, 101, 2);
  y[30] = 50.0;
  const cost functor(arma_model(y, 1, 1));
  const VectorXd centred = y.array() - sorted_median(y);
  EXPECT_DOUBLE_EQ(functor.scale, m_scale_bisquare(centred));
  EXPECT_NEAR(functor.scale_jet, functor.scale, 1e-14 * functor.scale);
  // The start covariance clips in units of s.
  EXPECT_EQ(functor.start_cov, robust_autocovariance_matrix(y, 2, 2, functor.scale));
}

TEST(FtauCost, OnlyTheFirstNObservationsAreUsed) {
  // model.n below the length of y: the objective is that of the first n.
  const VectorXd y = simulate_arma({0.5}, {}, 0.0, 80, 3);
  arma_model shortened(y, 1, 0);
  shortened.y[79] = 1e9;
  shortened.n = 60;
  const cost a(shortened);
  const cost b(arma_model(y.head(60), 1, 0));
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(objective(a, {0.4}, {}, 0.1), objective(b, {0.4}, {}, 0.1));
}

TEST(FtauCost, WhiteNoiseObjectiveHasItsClosedForm) {
  // ARMA(0, 0): u_t = y_t - mu, d_t = s, so a_t = 1 for t >= 1, a_0 = 1/s and
  // Q = log(1/s^2) + n log(sigma_M^2 sum rho_tau(u~_t / sigma_M)), u~ = (0, y_t - mu).
  VectorXd y = simulate_arma({}, {}, 1.0, 70, 4);
  y[20] = 30.0;
  const double mu = 1.2;
  const cost functor(arma_model(y, 0, 0));
  const double s = m_scale_bisquare(VectorXd(y.array() - sorted_median(y)));
  VectorXd u_tilde = y.array() - mu;
  u_tilde[0] = 0.0;
  const double sigma_m = m_scale_bisquare(u_tilde);
  double tau_sum = 0.0;
  for (int t = 0; t < 70; ++t) tau_sum += rho_tau(u_tilde[t] / sigma_m);
  const double expected = std::log(1.0 / (s * s)) + 70.0 * std::log(sigma_m * sigma_m * tau_sum);
  EXPECT_NEAR(objective(functor, {}, {}, mu), expected, 1e-12 * std::abs(expected));
}

TEST(FtauCost, SingleObservationGivesANonFiniteObjective) {
  // No prediction: u~ = (0), sigma_M = 0, and 0/0 reaches the log.
  const cost functor(arma_model((VectorXd(1) << 2.0).finished(), 0, 0));
  EXPECT_FALSE(std::isfinite(objective(functor, {}, {}, 2.0)));
}

// The cost function the solver sees: value and Jacobian (jet form, several
// passes of four partials when there are more than four parameters) against
// the double form and central differences.
void check_jacobian(const VectorXd& y, const std::vector<double>& phi,
                    const std::vector<double>& theta, double mu) {
  const arma_model model(y, static_cast<int>(phi.size()), static_cast<int>(theta.size()));
  quorvex_test::expect_jet_matches_double_and_differences(std::make_unique<cost>(model),
                                                          {phi, theta, mu}, 1e-12, 1e-5);
}

TEST(FtauCost, JetMatchesDoubleAndFiniteDifferences) {
  VectorXd y = simulate_arma({0.6}, {0.3}, 2.0, 200, 5);
  y[60] += 15.0;
  y[140] -= 12.0;
  check_jacobian(y, {0.5}, {0.2}, 1.9);  // three parameters, one pass
  check_jacobian(y, {}, {}, 2.3);        // mu only
  VectorXd y2 = simulate_arma({0.4, 0.2}, {0.3, -0.2}, 0.0, 200, 6);
  y2[100] += 20.0;
  check_jacobian(y2, {0.35, 0.15}, {0.25, -0.1}, 0.1);  // five parameters, two passes
}

TEST(Ftau, FitReportsQAtTheEstimateAndStartsFromHannanRissanen) {
  const VectorXd y = simulate_arma({0.6}, {0.3}, 2.0, 400, 8);
  const arma_model model(y, 1, 1);
  const double mu_before = model.mu, sigma_before = model.sigma;
  const arma_fit fit = ftau(model);

  EXPECT_EQ(&fit.model(), &model);
  EXPECT_EQ(fit.result.method, estimation_method::ftau);
  EXPECT_TRUE(fit.result.convergence) << fit.result.report;
  EXPECT_FALSE(fit.result.report.empty());
  ASSERT_EQ(fit.params.phi.size(), 1);
  ASSERT_EQ(fit.params.theta.size(), 1);
  const cost functor(model);
  EXPECT_DOUBLE_EQ(fit.result.final_cost,
                   objective(functor, {fit.params.phi[0]}, {fit.params.theta[0]}, fit.params.mu));

  const arma_fit hr = hannan_rissanen(model);
  ASSERT_TRUE(fit.initial_params.has_value());
  ASSERT_TRUE(fit.initial_result.has_value());
  EXPECT_EQ(fit.initial_params->phi, hr.params.phi);
  EXPECT_EQ(fit.initial_params->theta, hr.params.theta);
  EXPECT_EQ(fit.initial_params->mu, hr.params.mu);
  EXPECT_EQ(fit.initial_result->method, estimation_method::hannan_rissanen);

  // Standard errors at n = 400 are about 0.05; allow three of them.
  EXPECT_NEAR(fit.params.phi[0], 0.6, 0.15);
  EXPECT_NEAR(fit.params.theta[0], 0.3, 0.15);
  EXPECT_NEAR(fit.params.mu, 2.0, 0.5);
  EXPECT_EQ(model.mu, mu_before);
  EXPECT_EQ(model.sigma, sigma_before);
}

TEST(Ftau, InconsistentModelIsRejectedBeforeSolving) {
  arma_model model(simulate_arma({}, {}, 0.0, 30, 9), 1, 1);
  model.n = 31;
  EXPECT_THROW(ftau(model), std::invalid_argument);
  model.n = 30;
  model.r = 0;
  EXPECT_THROW(ftau(model), std::invalid_argument);
}

}  // namespace
}  // namespace quorvex
