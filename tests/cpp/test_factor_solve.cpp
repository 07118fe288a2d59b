// The robust road's solves of a seasonal model in its factors
// (fitting/factor_solve.hpp): the region each factor is held to in its own
// variable, the criterion read through the products (against the products
// written out by hand), and a solve whose estimate is a product and keeps
// a held factor.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <quorvex/records.hpp>
#include <quorvex/simulate.hpp>
#include <vector>

#include "criteria/criterion.hpp"
#include "estimators/frame.hpp"
#include "fitting/admissible_region.hpp"
#include "fitting/factor_solve.hpp"

namespace {

using quorvex::seasonal_factors;
using quorvex::vector;

seasonal_factors factors(int p, int q, int P, int Q, int s) {
  seasonal_factors f;
  f.p = p, f.q = q, f.P = P, f.Q = Q, f.s = s;
  return f;
}

// The margin is 1/0.99 on the roots of each factor in its own variable: a
// seasonal AR(1) factor Phi = 0.95 is inside (its root 1/0.95 in B^12),
// though the roots of 1 - 0.95 B^12 in B have modulus 0.95^(-1/12) = 1.0043,
// inside the margin 1.0101 that the expanded polynomial's check asks for.
TEST(FactorRegion, EachFactorInItsOwnVariable) {
  const seasonal_factors f = factors(1, 0, 1, 0, 12);
  const vector inside = (vector(2) << 0.5, 0.95).finished();
  EXPECT_TRUE(quorvex::factors_admissible(f, inside.data()));
  const quorvex::arma_params expanded = quorvex::expanded_params(f, inside, 0.0);
  EXPECT_FALSE(quorvex::admissible(expanded.phi.data(), 13, nullptr, 0));
  for (double big : {0.99, 1.2, -0.995}) {
    const vector out = (vector(2) << 0.5, big).finished();
    EXPECT_FALSE(quorvex::factors_admissible(f, out.data())) << big;
  }
  // An MA factor with its root inside the margin, and one past it.
  const seasonal_factors airline = factors(0, 1, 0, 1, 12);
  const vector ma = (vector(2) << -0.4, -0.98).finished();
  EXPECT_TRUE(quorvex::factors_admissible(airline, ma.data()));
  const vector past = (vector(2) << -0.991, -0.6).finished();
  EXPECT_FALSE(quorvex::factors_admissible(airline, past.data()));
}

// (1 - 0.5 B)(1 - 0.6 B^4) = 1 - 0.5 B - 0.6 B^4 + 0.3 B^5 and
// (1 + 0.2 B)(1 - 0.4 B^4) = 1 + 0.2 B - 0.4 B^4 - 0.08 B^5: the functor's
// value is the criterion at those coefficients.
TEST(FactorFunctor, ReadsTheCriterionAtTheProducts) {
  const seasonal_factors f = factors(1, 1, 1, 1, 4);
  const vector y = quorvex::simulate((vector(5) << 0.5, 0, 0, 0.6, -0.3).finished(),
                                     (vector(5) << 0.2, 0, 0, -0.4, -0.08).finished(), 1.0, 200,
                                     vector(0), 200, 7);
  const quorvex::arma_model model(y, 5, 5);
  const quorvex::robust::factor_functor functor(quorvex::specified_mm_criterion(model, 0.9), f);
  const vector c = (vector(4) << 0.5, 0.2, 0.6, -0.4).finished();
  const quorvex::arma_params by_hand((vector(5) << 0.5, 0, 0, 0.6, -0.3).finished(),
                                     (vector(5) << 0.2, 0, 0, -0.4, -0.08).finished(), 1.0);
  const double want = quorvex::specified_mm_criterion(model, 0.9)->value(by_hand);
  EXPECT_NEAR(functor.at(c, 1.0), want, 1e-14 * std::abs(want));
  // Outside a factor's region: no value.
  const vector outside = (vector(4) << 0.5, 0.2, 1.01, -0.4).finished();
  EXPECT_TRUE(std::isnan(functor.at(outside, 1.0)));
}

// A solve from a start that is no product (the expanded coefficients of an
// unrelated fit) ends at a product, and a held factor stays as given.
TEST(SolveInFactors, EndsAtAProductAndHoldsWhatIsHeld) {
  const seasonal_factors f = factors(1, 0, 1, 0, 12);
  vector phi = vector::Zero(13);
  phi[0] = 0.5, phi[11] = 0.6, phi[12] = -0.3;
  const vector y = quorvex::simulate(phi, vector(0), 2.0, 600, vector(0), 500, 11);
  const quorvex::arma_model model(y, 13, 0);
  vector start_phi = vector::Constant(13, 0.02);
  const quorvex::arma_fit start(
      model, quorvex::arma_params(start_phi, vector(0), 2.0),
      quorvex::estimation_result(quorvex::estimation_method::mm, true, 0.0, ""));
  const auto make = [](const quorvex::arma_model& m, double unit) {
    return quorvex::specified_mm_criterion(m, 1.0 / unit);
  };
  ceres::Solver::Options options = quorvex::solver_options();
  options.function_tolerance = 1e-12;
  for (bool hold : {false, true}) {
    std::vector<double> held;
    if (hold) held = {std::nan(""), 0.6, std::nan("")};
    const quorvex::arma_fit fit = quorvex::solve_in_factors(
        model, f, start, start.params, make, quorvex::estimation_method::mm, options, {}, nullptr,
        nullptr, hold ? &held : nullptr);
    const vector& got = fit.params.phi;
    ASSERT_EQ(got.size(), 13);
    for (int j = 1; j < 11; ++j) EXPECT_EQ(got[j], 0.0) << j;
    EXPECT_NEAR(got[12], -got[0] * got[11], 1e-15);
    if (hold) EXPECT_EQ(got[11], 0.6);
    // Near the truth: 600 values, standard errors near 0.035.
    EXPECT_NEAR(got[0], 0.5, 0.12);
    EXPECT_NEAR(got[11], 0.6, 0.12);
    EXPECT_TRUE(std::isfinite(fit.result.final_cost));
  }
}

}  // namespace
