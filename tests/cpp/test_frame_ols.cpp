// The estimation frame through its simplest user, conditional least squares:
// the functor's derivatives, the fit's final cost and start values, the
// placeholder blocks of empty orders, model validation before the solver,
// the iteration limit, and the one-time logging set-up.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <quorvex/estimators.hpp>
#include <stdexcept>
#include <vector>

#include "classical_reference.hpp"
#include "estimators/frame.hpp"
#include "estimators/ols_cost.hpp"

namespace {

using classical_test::conditional_sum_of_squares;
using classical_test::point;
using classical_test::simulate_arma;
using Eigen::VectorXd;
using quorvex::arma_fit;
using quorvex::arma_model;

TEST(OlsCost, JetPathMatchesDoublePathAndFiniteDifferences) {
  struct order_case {
    std::vector<double> phi, theta;
    point at;
  };
  const std::vector<order_case> cases = {
      {{0.6}, {0.3}, {{0.55}, {0.35}, 1.9}},
      {{0.5, -0.3}, {0.4, 0.2}, {{0.45, -0.25}, {0.35, 0.25}, -0.9}},  // two Jet passes
      {{0.4, 0.2, -0.2}, {}, {{0.35, 0.15, -0.1}, {}, 0.4}},
      {{}, {0.6, -0.3}, {{}, {0.5, -0.2}, 0.2}},
      {{}, {}, {{}, {}, 4.8}},
  };
  std::uint64_t seed = 101;
  for (const auto& c : cases) {
    const VectorXd y = simulate_arma(c.phi, c.theta, c.at.mu, 200, seed++);
    const arma_model model(y, static_cast<int>(c.phi.size()), static_cast<int>(c.theta.size()));
    SCOPED_TRACE("p = " + std::to_string(model.p) + ", q = " + std::to_string(model.q));
    classical_test::expect_jet_matches_double_and_differences(
        std::make_unique<quorvex::estimators::ols::cost>(model), c.at);
  }
}

TEST(OlsFit, FinalCostIsTheSumOfSquaresAtTheEstimateAndStartIsHannanRissanen) {
  const VectorXd y = simulate_arma({0.5}, {}, 1.0, 2000, 7);
  const arma_model model(y, 1, 0);
  const arma_model before = model;
  const arma_fit fit = quorvex::ols(model);
  const arma_fit start = quorvex::hannan_rissanen(model);

  EXPECT_EQ(&fit.model(), &model);
  EXPECT_EQ(fit.result.method, quorvex::estimation_method::ols);
  EXPECT_TRUE(fit.result.convergence);
  EXPECT_NE(fit.result.report.find("Solver Summary"), std::string::npos);
  const double expected =
      conditional_sum_of_squares(model, fit.params.phi, fit.params.theta, fit.params.mu);
  EXPECT_NEAR(fit.result.final_cost, expected, 1e-10 * expected);
  // Standard error of phi about sqrt((1 - 0.25) / 2000) = 0.019.
  EXPECT_NEAR(fit.params.phi[0], 0.5, 0.08);
  EXPECT_NEAR(fit.params.mu, 1.0, 0.2);

  classical_test::expect_hannan_rissanen_start(fit, start);

  classical_test::expect_same_model(model, before);
}

TEST(OlsFit, EmptyOrdersRunOnThePlaceholderBlocks) {
  // Size-0 blocks point at the two static placeholders; were they the same
  // address, the solver would reject the residual block as having duplicate
  // parameter blocks.
  const VectorXd y = simulate_arma({}, {0.5}, -2.0, 400, 13);
  {
    const arma_model model(y, 0, 0);
    const arma_fit fit = quorvex::ols(model);
    EXPECT_EQ(fit.params.phi.size(), 0);
    EXPECT_EQ(fit.params.theta.size(), 0);
    // The sum of squares of y_t - mu is minimised by the mean.
    EXPECT_NEAR(fit.params.mu, y.mean(), 1e-8);
    EXPECT_NEAR(fit.result.final_cost, (y.array() - fit.params.mu).square().sum(), 1e-8);
  }
  {
    const arma_model model(y, 0, 1);
    const arma_fit fit = quorvex::ols(model);
    EXPECT_EQ(fit.params.phi.size(), 0);
    ASSERT_EQ(fit.params.theta.size(), 1);
    EXPECT_NEAR(fit.params.theta[0], 0.5, 0.2);
    EXPECT_NEAR(fit.result.final_cost,
                conditional_sum_of_squares(model, fit.params.phi, fit.params.theta, fit.params.mu),
                1e-8);
  }
}

TEST(Frame, InconsistentModelIsRejectedBeforeTheSolver) {
  const VectorXd y = simulate_arma({0.5}, {0.3}, 0.0, 60, 17);
  const std::vector<std::pair<const char*, std::function<void(arma_model&)>>> breakages = {
      {"r below p", [](arma_model& m) { m.p = 3; }},
      {"r reassigned below p and q", [](arma_model& m) { m.r = 0; }},
      {"n above len(y)", [](arma_model& m) { m.n = 61; }},
      {"n below 1", [](arma_model& m) { m.n = 0; }},
      {"negative p", [](arma_model& m) { m.p = -1; }},
      {"negative q", [](arma_model& m) { m.q = -2; }},
      {"y replaced by a shorter series", [](arma_model& m) { m.y = VectorXd::Ones(10); }},
  };
  for (const auto& [what, breakage] : breakages) {
    arma_model model(y, 1, 1);
    breakage(model);
    EXPECT_THROW(quorvex::ols(model), std::invalid_argument) << what;
    EXPECT_THROW(quorvex::mle(model), std::invalid_argument) << what;
  }
}

TEST(Frame, IterationLimitGivesNoConvergenceAndSaysSo) {
  // Three parameters on five observations: the sum of squares keeps falling
  // by more than the function tolerance, and the solve runs out of its 50
  // iterations.
  VectorXd y(5);
  y << 0.3, -1.2, 0.8, 2.1, -0.5;
  const arma_model model(y, 1, 1);
  const arma_fit fit = quorvex::ols(model);
  EXPECT_FALSE(fit.result.convergence);
  EXPECT_NE(fit.result.report.find("NO_CONVERGENCE"), std::string::npos);
  EXPECT_NE(fit.result.report.find("Maximum number of iterations"), std::string::npos);
  EXPECT_NEAR(fit.result.final_cost,
              conditional_sum_of_squares(model, fit.params.phi, fit.params.theta, fit.params.mu),
              1e-12);
}

// Logging is process-wide state, so these run in fresh processes (the
// "threadsafe" death-test style re-executes the test binary).
class Logging : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  static arma_model model() { return arma_model(simulate_arma({0.5}, {}, 0.0, 100, 19), 1, 0); }
};

TEST_F(Logging, RepeatedCallsInitialiseOnce) {
  // A second InitGoogleLogging would abort the process.
  EXPECT_EXIT(
      {
        const arma_model m = model();
        quorvex::ols(m);
        const bool initialised = google::IsGoogleLoggingInitialized();
        quorvex::ols(m);
        quorvex::mle(m);
        std::exit(initialised && FLAGS_minloglevel == 3 && !FLAGS_logtostderr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Logging, LoggingSetUpByTheHostIsLeftInPlace) {
  EXPECT_EXIT(
      {
        google::InitGoogleLogging("host");
        const arma_model m = model();
        quorvex::ols(m);
        quorvex::mle(m);
        std::exit(FLAGS_minloglevel == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
