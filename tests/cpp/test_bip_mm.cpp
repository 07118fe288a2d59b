// The BIP-MM estimator: its four stages, each checked against objectives
// recomputed independently, and the choice between the MM and BIP-MM fits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <quorvex/estimators.hpp>
#include <stdexcept>
#include <string>

#include "estimators/bip_mm_stages.hpp"
#include "robust_reference.hpp"

namespace {

using Eigen::VectorXd;
using quorvex::arma_fit;
using quorvex::arma_model;
using quorvex::estimation_method;
namespace ref = robust_test;

void expect_same_params(const quorvex::arma_params& a, const quorvex::arma_params& b) {
  EXPECT_EQ(a.phi, b.phi);
  EXPECT_EQ(a.theta, b.theta);
  EXPECT_EQ(a.mu, b.mu);
}

double bmm_objective(const arma_model& m, const quorvex::arma_params& x, double sigma) {
  const VectorXd a = ref::bip_residuals(m, x.phi, x.theta, x.mu, sigma);
  double sum = 0.0;
  for (int t = 0; t < m.n; ++t) sum += quorvex::rho_opt(a[t] / sigma);
  return sum;
}

// Checks every stage against its objective recomputed by the reference code,
// then the choice of bip_mm against the rule applied to those recomputed
// values. Returns true when the rule picks the MM fit.
bool check_stages_and_choice(const arma_model& model) {
  const quorvex::bip_mm_stages st = quorvex::run_bip_mm_stages(model);
  const int n = model.n, p = model.p;

  // S stage: the estimator s itself.
  const arma_fit s_fit = quorvex::s(model);
  expect_same_params(st.s_fit.params, s_fit.params);
  EXPECT_EQ(st.s_fit.result.final_cost, s_fit.result.final_cost);

  // BIP-S stage: from Hannan-Rissanen, final cost the M-scale of the BIP
  // residuals at sigma_b.
  const quorvex::arma_params& bs = st.bs_fit.params;
  EXPECT_EQ(st.bs_fit.result.method, estimation_method::bs);
  expect_same_params(*st.bs_fit.initial_params, quorvex::hannan_rissanen(model).params);
  EXPECT_EQ(st.bs_fit.initial_result->method, estimation_method::hannan_rissanen);
  const double bs_scale = ref::s_scale(
      ref::bip_residuals(model, bs.phi, bs.theta, bs.mu, ref::bip_sigma(model, bs.phi, bs.theta)));
  EXPECT_NEAR(st.bs_fit.result.final_cost, bs_scale, 1e-10 * bs_scale);

  const double sigma_min = std::fmin(bs_scale, s_fit.result.final_cost);
  EXPECT_NEAR(st.sigma_min, sigma_min, 1e-10 * sigma_min);

  // MM stage: mean rho over n - p at sigma_min, from the S fit.
  const quorvex::arma_params& mm = st.mm_fit.params;
  EXPECT_EQ(st.mm_fit.result.method, estimation_method::mm);
  expect_same_params(*st.mm_fit.initial_params, s_fit.params);
  EXPECT_EQ(st.mm_fit.initial_result->method, estimation_method::s);
  const double mm_cost =
      ref::mean_rho(ref::residuals(model, mm.phi, mm.theta, mm.mu), st.sigma_min, n - p);
  EXPECT_NEAR(st.mm_fit.result.final_cost, mm_cost, 1e-10 * mm_cost);

  // BIP-MM stage: plain sum of rho over the BIP residuals at sigma_min, from BIP-S.
  const quorvex::arma_params& bmm = st.bmm_fit.params;
  EXPECT_EQ(st.bmm_fit.result.method, estimation_method::bmm);
  expect_same_params(*st.bmm_fit.initial_params, bs);
  EXPECT_EQ(st.bmm_fit.initial_result->method, estimation_method::bs);
  EXPECT_EQ(st.bmm_fit.initial_result->final_cost, st.bs_fit.result.final_cost);
  const double bmm_cost = bmm_objective(model, bmm, st.sigma_min);
  EXPECT_NEAR(st.bmm_fit.result.final_cost, bmm_cost, 1e-10 * bmm_cost);

  // The choice: BIP-MM sum over n - p against the MM mean; strictly greater
  // gives MM. When the two are equal up to rounding (the refinements landed on
  // the same parameters of a model whose BIP and ordinary residuals agree),
  // the stored costs decide, as they are what the estimator compares.
  const double bmm_mean = bmm_cost / (n - p);
  const bool tie = std::abs(bmm_mean - mm_cost) <= 1e-9 * mm_cost;
  const bool mm_chosen = tie ? st.bmm_fit.result.final_cost / (n - p) > st.mm_fit.result.final_cost
                             : bmm_mean > mm_cost;
  const arma_fit fit = quorvex::bip_mm(model);
  EXPECT_EQ(&fit.model(), &model);
  EXPECT_EQ(fit.result.method, mm_chosen ? estimation_method::mm : estimation_method::bmm);
  const arma_fit& chosen = mm_chosen ? st.mm_fit : st.bmm_fit;
  expect_same_params(fit.params, chosen.params);
  EXPECT_EQ(fit.result.final_cost, chosen.result.final_cost);
  EXPECT_EQ(fit.initial_result->method, mm_chosen ? estimation_method::s : estimation_method::bs);
  expect_same_params(*fit.initial_params, mm_chosen ? s_fit.params : bs);
  EXPECT_EQ(fit.params.phi.size(), model.p);
  EXPECT_EQ(fit.params.theta.size(), model.q);
  return mm_chosen;
}

TEST(BipMm, MaOrderBeyondTheWeightBufferIsRejectedFirst) {
  // Ten observations are far too few for q = 100: any work would fail in the
  // Hannan-Rissanen start with a different error.
  const arma_model model(VectorXd::LinSpaced(10, 0.0, 1.0), 0, 100);
  try {
    quorvex::bip_mm(model);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("q = 100"), std::string::npos) << error.what();
  }
  EXPECT_THROW(quorvex::run_bip_mm_stages(model), std::invalid_argument);

  arma_model negative(ref::simulate_arma({0.5}, {}, 0.0, 60, 40), 1, 0);
  negative.q = -2;
  EXPECT_THROW(quorvex::bip_mm(negative), std::invalid_argument);
  arma_model short_r(ref::simulate_arma({0.5}, {0.2}, 0.0, 60, 40), 1, 1);
  short_r.r = 0;
  EXPECT_THROW(quorvex::bip_mm(short_r), std::invalid_argument);
}

TEST(BipMm, OutliersInAnMaSeriesSelectTheBipFit) {
  // Outliers propagate through the MA part of the ordinary residuals and drag
  // the MM fit; the BIP fit sees each outlier once and is chosen.
  struct contaminated_case {
    std::vector<double> phi, theta;
    std::uint64_t seed;
    bool patches;  // patches of four outliers, or 5 % scattered ones
  };
  const contaminated_case cases[] = {{{}, {0.6}, 42, true},
                                     {{}, {0.6}, 43, true},
                                     {{0.7}, {0.3}, 1, false},
                                     {{0.7}, {0.3}, 2, false},
                                     {{0.7}, {0.3}, 3, false}};
  for (const contaminated_case& c : cases) {
    SCOPED_TRACE(c.seed);
    VectorXd y = ref::simulate_arma(c.phi, c.theta, 0.0, c.patches ? 400 : 500, c.seed);
    if (c.patches) {
      for (int start : {60, 130, 200, 270, 340})
        for (int t = start; t < start + 4; ++t) y[t] += 10.0;
    } else {
      y = ref::with_outliers(y, 0.05, 10.0, c.seed);
    }
    const arma_model model(y, static_cast<int>(c.phi.size()), 1);
    EXPECT_FALSE(check_stages_and_choice(model));
    const arma_fit fit = quorvex::bip_mm(model);
    EXPECT_EQ(fit.result.method, estimation_method::bmm);
    EXPECT_NEAR(fit.params.theta[0], c.theta[0], 0.15);
    if (!c.phi.empty()) EXPECT_NEAR(fit.params.phi[0], c.phi[0], 0.12);
  }
}

TEST(BipMm, CleanSeriesChoosesByTheRule) {
  // Without outliers the choice follows the rule on the recomputed
  // objectives, whichever way it falls. For a location model the BIP and
  // ordinary residuals are the same, and both refinements land on the same mu.
  struct clean_case {
    std::vector<double> phi, theta;
    std::uint64_t seed;
  };
  const clean_case cases[] = {{{}, {}, 41},    {{}, {}, 42},    {{}, {}, 45},
                              {{0.7}, {}, 43}, {{}, {0.5}, 44}, {{0.5}, {0.3}, 45}};
  for (const clean_case& c : cases) {
    SCOPED_TRACE(c.seed);
    const arma_model model(ref::simulate_arma(c.phi, c.theta, 0.0, 400, c.seed),
                           static_cast<int>(c.phi.size()), static_cast<int>(c.theta.size()));
    check_stages_and_choice(model);
    if (c.phi.empty() && c.theta.empty()) {
      const quorvex::bip_mm_stages st = quorvex::run_bip_mm_stages(model);
      EXPECT_NEAR(st.mm_fit.params.mu, st.bmm_fit.params.mu, 1e-3);
      EXPECT_NEAR(st.bmm_fit.result.final_cost / model.n, st.mm_fit.result.final_cost,
                  1e-5 * st.mm_fit.result.final_cost);
    }
  }
}

TEST(BipMm, SelectionRuleOnStoredCosts) {
  const arma_model model(ref::simulate_arma({0.5}, {}, 0.0, 101, 60), 1, 0);  // n - p = 100
  const auto fit_with_cost = [&](estimation_method method, double cost) {
    return arma_fit(model, quorvex::arma_params(VectorXd::Zero(1), VectorXd(0), 0.0),
                    quorvex::estimation_result(method, true, cost, ""));
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct rule_case {
    double mm_cost, bmm_cost;
    bool mm_chosen;
  };
  const rule_case cases[] = {
      {0.5, 50.0, false},                          // equal on the common footing: BIP-MM
      {0.5, 50.0000001, true},                     // BIP-MM strictly greater: MM
      {0.5, 49.0, false},      {0.5, 0.6, false},  // without the division MM would be chosen
      {nan, 50.0, false},      {0.5, nan, false},
  };
  for (const rule_case& c : cases) {
    EXPECT_EQ(quorvex::bip_mm_selects_mm(model, fit_with_cost(estimation_method::mm, c.mm_cost),
                                         fit_with_cost(estimation_method::bmm, c.bmm_cost)),
              c.mm_chosen)
        << c.mm_cost << " vs " << c.bmm_cost;
  }
}

}  // namespace
