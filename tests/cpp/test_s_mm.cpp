// The S and MM estimators and the shared refinement stage mm_stage.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <quorvex/estimators.hpp>
#include <stdexcept>

#include "estimators/frame.hpp"
#include "estimators/mm_cost.hpp"
#include "estimators/mm_stage.hpp"
#include "estimators/param_blocks.hpp"
#include "estimators/s_cost.hpp"
#include "robust_reference.hpp"

namespace {

using Eigen::VectorXd;
using quorvex::arma_fit;
using quorvex::arma_model;
using quorvex::estimation_method;
namespace ref = robust_test;

// One simulated model: the orders, the true coefficients and the seed. The tests read phi[j] for j
// below p and theta[j] for j below q, so the vector lengths must equal p and q.
struct order_case {
  int p, q;
  std::vector<double> phi, theta;
  std::uint64_t seed;
};

// Pure AR, pure MA, mixed, unequal orders, and ARMA(0, 0), where the coefficient loops run zero
// times and the checks on cost, start and method still apply.
const order_case k_orders[] = {
    {1, 0, {0.5}, {}, 21},          {0, 1, {}, {0.5}, 22}, {1, 1, {0.6}, {0.3}, 23},
    {2, 1, {0.5, -0.2}, {0.4}, 24}, {0, 0, {}, {}, 25},
};

arma_model model_for(const order_case& c, int n = 400) {
  return arma_model(ref::simulate_arma(c.phi, c.theta, 1.0, n, c.seed), c.p, c.q);
}

// Exact equality, without a tolerance: the callers compare a start stored in a fit with a separate
// run of the same estimator on the same model, so the two must agree to the last bit.
void expect_same_params(const quorvex::arma_params& a, const quorvex::arma_params& b) {
  EXPECT_EQ(a.phi, b.phi);
  EXPECT_EQ(a.theta, b.theta);
  EXPECT_EQ(a.mu, b.mu);
}

TEST(SEstimator, FinalCostIsTheScaleOfTheFittedResiduals) {
  for (const order_case& c : k_orders) {
    SCOPED_TRACE(testing::Message() << "ARMA(" << c.p << ", " << c.q << ")");
    const arma_model model = model_for(c);
    // Kept to check at the end that fitting leaves the model's own mu and sigma alone; the
    // estimates belong in fit.params.
    const double mu_before = model.mu, sigma_before = model.sigma;
    const arma_fit fit = quorvex::s(model);

    // Compares addresses, not values: the fit refers to the caller's model, so that model has to
    // outlive the fit.
    EXPECT_EQ(&fit.model(), &model);
    EXPECT_EQ(fit.result.method, estimation_method::s);
    // ASSERT rather than EXPECT, because the loops below index phi and theta up to these sizes.
    ASSERT_EQ(fit.params.phi.size(), c.p);
    ASSERT_EQ(fit.params.theta.size(), c.q);
    // The residuals are recomputed from the returned parameters, which ties final_cost to those
    // parameters and not to some earlier iterate.
    const VectorXd e = ref::residuals(model, fit.params.phi, fit.params.theta, fit.params.mu);
    const double scale = ref::s_scale(e);
    EXPECT_NEAR(fit.result.final_cost, scale, 1e-10 * scale);
    EXPECT_FALSE(fit.result.report.empty());

    const arma_fit hr = quorvex::hannan_rissanen(model);
    ASSERT_TRUE(fit.initial_params && fit.initial_result);
    expect_same_params(*fit.initial_params, hr.params);
    EXPECT_EQ(fit.initial_result->method, estimation_method::hannan_rissanen);

    // The estimate is near the truth on a clean series of 400.
    for (int j = 0; j < c.p; ++j) EXPECT_NEAR(fit.params.phi[j], c.phi[j], 0.15);
    for (int j = 0; j < c.q; ++j) EXPECT_NEAR(fit.params.theta[j], c.theta[j], 0.15);
    EXPECT_EQ(model.mu, mu_before);
    EXPECT_EQ(model.sigma, sigma_before);
  }
}

TEST(SEstimator, ScaleIsZeroWhenLeadingZerosAreAMajority) {
  arma_model model(ref::simulate_arma({0.5}, {}, 0.0, 12, 26), 1, 0);
  // Seven of twelve is just over half; with six the zeros would no longer be a majority. The
  // expected cost is exactly 0, so the fit must also finish normally on a degenerate scale.
  model.r = 7;  // seven pre-sample zeros out of twelve residuals
  const arma_fit fit = quorvex::s(model);
  EXPECT_EQ(fit.result.final_cost, 0.0);
}

TEST(SEstimator, CostDerivatives) {
  const arma_model model(ref::simulate_arma({0.6}, {0.3}, 1.0, 200, 27), 1, 1);
  using quorvex::estimators::s::cost;
  // The parameter blocks come in the order phi, theta, mu, with sizes that match the model's p and
  // q.
  quorvex_test::expect_jet_matches_double_and_differences(std::make_unique<cost>(model),
                                                          {{0.5}, {0.2}, 0.9}, 1e-12, 1e-5);
  arma_model ar2 = model;
  // r, the number of leading residuals held at zero, moves with p: an AR(2) residual needs two
  // earlier observations. The phi block below grows to two entries to match.
  ar2.p = ar2.r = 2;
  quorvex_test::expect_jet_matches_double_and_differences(std::make_unique<cost>(ar2),
                                                          {{0.5, 0.1}, {0.2}, 1.1}, 1e-12, 1e-5);
}

TEST(MmEstimator, RefinesTheSFitAtTheSScale) {
  for (const order_case& c : k_orders) {
    SCOPED_TRACE(testing::Message() << "ARMA(" << c.p << ", " << c.q << ")");
    const arma_model model = model_for(c);
    const arma_fit fit = quorvex::mm(model);
    const arma_fit s_fit = quorvex::s(model);

    EXPECT_EQ(&fit.model(), &model);
    EXPECT_EQ(fit.result.method, estimation_method::mm);
    ASSERT_TRUE(fit.initial_params && fit.initial_result);
    expect_same_params(*fit.initial_params, s_fit.params);
    EXPECT_EQ(fit.initial_result->method, estimation_method::s);
    EXPECT_EQ(fit.initial_result->final_cost, s_fit.result.final_cost);

    // Mean of rho_opt over n - p (n when p = 0) at the S scale.
    const VectorXd e = ref::residuals(model, fit.params.phi, fit.params.theta, fit.params.mu);
    // The scale is the S fit's final cost, held fixed during the refinement. For ARMA(2, 1) the
    // divisor is 400 - 2 = 398.
    const double expected = ref::mean_rho(e, fit.initial_result->final_cost, model.n - c.p);
    EXPECT_NEAR(fit.result.final_cost, expected, 1e-12 * expected);
    // The refinement does not raise the objective it starts from.
    const VectorXd e0 =
        ref::residuals(model, s_fit.params.phi, s_fit.params.theta, s_fit.params.mu);
    // Both sides use the same S scale and divisor, so they differ through the parameters alone and
    // can be compared directly.
    EXPECT_LE(fit.result.final_cost, ref::mean_rho(e0, s_fit.result.final_cost, model.n - c.p));

    for (int j = 0; j < c.p; ++j) EXPECT_NEAR(fit.params.phi[j], c.phi[j], 0.15);
    for (int j = 0; j < c.q; ++j) EXPECT_NEAR(fit.params.theta[j], c.theta[j], 0.15);
  }
}

TEST(MmEstimator, CostDerivativesAndZeroScale) {
  VectorXd y = ref::simulate_arma({0.6}, {0.3}, 1.0, 200, 28);
  y[50] += 6.0;  // some residuals in the polynomial and flat pieces of rho_opt
  y[120] -= 9.0;
  const arma_model model(y, 1, 1);
  quorvex_test::expect_jet_matches_double_and_differences(
      std::make_unique<quorvex::estimators::mm::cost>(model, 1.2), {{0.5}, {0.2}, 0.9}, 1e-12,
      1e-6);

  // At scale 0 every term saturates: the constant 3.25 n / (n - p).
  const quorvex::estimators::mm::cost flat(model, 0.0);
  const double phi = 0.5, theta = 0.2, mu = 0.9;
  // One pointer per block, in the order phi, theta, mu that the cost unpacks.
  const double* blocks[3] = {&phi, &theta, &mu};
  double value = 0.0;
  ASSERT_TRUE(flat(blocks, &value));
  // The sum runs over 200 terms, zero residuals included, but the divisor is 200 - 1 = 199, which
  // gives about 3.266 and not 3.25.
  EXPECT_DOUBLE_EQ(value, 3.25 * 200.0 / 199.0);
}

// Sum of squared residuals: a functor that is not the MM objective.
struct squares_cost {
  // Held by value, so the functor does not depend on the lifetime of the model passed to the
  // factory.
  arma_model model;
  template <typename T>
  bool operator()(T const* const* blocks, T* out) const {
    const auto params = quorvex::unpack_params(model, blocks);
    quorvex::vec_t<T> e;
    quorvex::arma_residuals_into(model, params.phi, params.theta, params.mu, e);
    out[0] = e.squaredNorm();
    return true;
  }
};

TEST(MmStage, ReportsMmAndStartsFromTheGivenFit) {
  const arma_model model(ref::simulate_arma({0.5}, {}, 1.0, 300, 29), 1, 0);
  const arma_fit start = quorvex::s(model);
  // The factory's second argument is ignored, since a sum of squares needs no scale. The result is
  // still labelled mm below: the label comes from the stage, not from the cost.
  const arma_fit fit = quorvex::mm_stage(
      model, start,
      [](const arma_model& m, double) { return std::make_unique<squares_cost>(squares_cost{m}); },
      quorvex::solver_options(), {});
  EXPECT_EQ(fit.result.method, estimation_method::mm);
  ASSERT_TRUE(fit.initial_params && fit.initial_result);
  expect_same_params(*fit.initial_params, start.params);
  EXPECT_EQ(fit.initial_result->method, estimation_method::s);
  const VectorXd e = ref::residuals(model, fit.params.phi, fit.params.theta, fit.params.mu);
  // final_cost is the functor's own value, with no extra factor such as one half.
  EXPECT_NEAR(fit.result.final_cost, e.squaredNorm(), 1e-10 * e.squaredNorm());
  // Least squares from the S start lands on the OLS estimate.
  const arma_fit ols = quorvex::ols(model);
  EXPECT_NEAR(fit.params.phi[0], ols.params.phi[0], 1e-4);
}

TEST(RobustEstimators, InconsistentModelsAreRejected) {
  arma_model negative(ref::simulate_arma({0.5}, {}, 0.0, 50, 30), 1, 0);
  // Changed after construction, so the estimators themselves have to notice the inconsistency.
  negative.p = -1;
  EXPECT_THROW(quorvex::s(negative), std::invalid_argument);
  EXPECT_THROW(quorvex::mm(negative), std::invalid_argument);
  arma_model long_n(ref::simulate_arma({0.5}, {}, 0.0, 50, 30), 1, 0);
  // n now claims 60 observations while the series holds 50.
  long_n.n = 60;
  EXPECT_THROW(quorvex::s(long_n), std::invalid_argument);
  EXPECT_THROW(quorvex::mm(long_n), std::invalid_argument);
}

TEST(RobustEstimators, OutliersPullOlsButNotSOrMm) {
  // AR(1), phi = 0.8, with 5 % additive outliers of 10 innovation scales at
  // random places and with random signs.
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const arma_model model(
        ref::with_outliers(ref::simulate_arma({0.8}, {}, 0.0, 500, seed), 0.05, 10.0, seed), 1, 0);
    const double ols_phi = quorvex::ols(model).params.phi[0];
    const double s_phi = quorvex::s(model).params.phi[0];
    const double mm_phi = quorvex::mm(model).params.phi[0];
    // OLS must miss by more than 0.4, so an estimate between 0.4 and 1.2 fails here. The bounds
    // below put S within 0.68 to 0.92 and MM within the narrower 0.72 to 0.88.
    EXPECT_GT(std::abs(ols_phi - 0.8), 0.4) << seed;
    EXPECT_LT(std::abs(s_phi - 0.8), 0.12) << seed;
    EXPECT_LT(std::abs(mm_phi - 0.8), 0.08) << seed;
  }
}

}  // namespace
