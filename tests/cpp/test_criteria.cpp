// The criteria of the package's fits (criteria/criterion.hpp): their units
// rules against the scaling laws stated by hand, two of them against a
// recursion written out here, and the table's lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "arma_series.hpp"
#include "criteria/criterion.hpp"
#include "kernels/losses.hpp"
#include "solve/stage_criteria.hpp"

namespace {

using quorvex::arma_model;
using quorvex::arma_params;
using quorvex::criterion_facts;
using quorvex::vector;

// Under y -> a y + b (mu -> a mu + b, a fixed scale -> a scale) every
// criterion keeps its minimisers; its value moves by the law of its kind:
// a sum of squares by a^2, a scale by a, a log-likelihood by 2 m log a (m
// observations), a bounded loss at a carried scale not at all.
TEST(Criteria, ValuesCarryToOtherUnitsByTheirScalingLaw) {
  const vector y = quorvex_test::simulate_arma({0.5}, {0.3}, 1.0, 300, 5).array() + 2.0;
  const double a = 37.5, b = -4.0;
  const vector scaled = a * y.array() + b;
  const double m = static_cast<double>(y.size());
  const std::map<std::string, std::function<double(double)>> law = {
      {"ols", [&](double c) { return a * a * c; }},
      {"mle", [&](double c) { return c + 2.0 * m * std::log(a); }},
      {"s", [&](double c) { return a * c; }},
      {"bs", [&](double c) { return a * c; }},
      {"mm", [](double c) { return c; }},
      {"bmm", [](double c) { return c; }},
      {"ftau", [&](double c) { return c + 2.0 * m * std::log(a); }},
  };
  const arma_params at(vector::Constant(1, 0.45), vector::Constant(1, 0.25), 2.1);
  const arma_params at_scaled(at.phi, at.theta, a * at.mu + b);
  ASSERT_EQ(quorvex::criteria().size(), law.size());
  for (const criterion_facts* facts : quorvex::criteria()) {
    const double scale = facts->fixed_scale ? 0.9 : std::numeric_limits<double>::quiet_NaN();
    const double c = quorvex::stage_criterion(arma_model(y, 1, 1), *facts, scale, at);
    const double c_scaled =
        quorvex::stage_criterion(arma_model(scaled, 1, 1), *facts, a * scale, at_scaled);
    ASSERT_TRUE(std::isfinite(c)) << facts->name;
    const double expected = law.at(facts->name)(c);
    EXPECT_NEAR(c_scaled, expected, 1e-9 * std::max(1.0, std::abs(expected))) << facts->name;
  }
}

// ols and mm of an AR(1) by the recursion written out: with r = 1
// pre-sample value, e_0 = 0 and e_t = (y_t - mu) - phi (y_{t-1} - mu).
TEST(Criteria, OlsAndMmMatchTheRecursionWrittenOut) {
  const vector y = quorvex_test::simulate_arma({0.6}, {}, 1.0, 200, 11);
  const double phi = 0.55, mu = 0.1, sigma = 0.8;
  double squares = 0.0, losses = 0.0;
  for (Eigen::Index t = 1; t < y.size(); ++t) {
    const double e = (y[t] - mu) - phi * (y[t - 1] - mu);
    squares += e * e;
    losses += quorvex::rho_opt(e / sigma);
  }
  const arma_model model(y, 1, 0);
  const arma_params at(vector::Constant(1, phi), vector(0), mu);
  const double n = static_cast<double>(y.size());
  EXPECT_NEAR(quorvex::stage_criterion(model, quorvex::k_ols_criterion, 0.0, at), squares,
              1e-10 * squares);
  EXPECT_NEAR(quorvex::stage_criterion(model, quorvex::k_mm_criterion, sigma, at),
              losses / (n - 1.0), 1e-10 * losses / n);
}

TEST(Criteria, TableLookups) {
  std::vector<std::string> names;
  for (const criterion_facts* facts : quorvex::criteria()) {
    names.emplace_back(facts->name);
    EXPECT_EQ(&quorvex::criterion_named(facts->name), facts);
    EXPECT_EQ(&quorvex::criterion_of(facts->method), facts);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ols", "mle", "s", "bs", "mm", "bmm", "ftau"}));
  EXPECT_EQ(quorvex::find_criterion("bip_mm"), nullptr);
  try {
    quorvex::criterion_named("tau");
    ADD_FAILURE() << "no error for an unknown stage";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "unknown stage \"tau\": expected one of ols, mle, s, bs, mm, bmm, ftau.");
  }
  EXPECT_THROW(quorvex::criterion_of(quorvex::estimation_method::hannan_rissanen),
               std::invalid_argument);
}

}  // namespace
