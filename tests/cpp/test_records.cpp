// arma_model construction (orders, median, M-scale, NaN values, empty series)
// and the consistency checks every kernel relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <quorvex/records.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/model_checks.hpp"

namespace quorvex {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

vector vec(std::initializer_list<double> values) {
  vector out(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double v : values) out[i++] = v;
  return out;
}

// sigma computed independently: full sort for both medians, the default loss
// written out from its formula (bisquare with c = 1.547645, scaled to 0 .. 1),
// and the fixed-point iteration for delta = 0.5.
double reference_sigma(const vector& y) {
  std::vector<double> c(y.data(), y.data() + y.size());
  std::sort(c.begin(), c.end());
  const std::size_t n = c.size();
  const double mu = n % 2 == 1 ? c[n / 2] : (c[n / 2] + c[n / 2 - 1]) * 0.5;
  std::vector<double> a;
  for (double v : c) a.push_back(std::fabs(v - mu));
  std::sort(a.begin(), a.end());
  const double median = n % 2 == 1 ? a[n / 2] : (a[n / 2] + a[n / 2 - 1]) * 0.5;
  const auto rho = [](double x) {
    if (std::fabs(x) > 1.547645) return 1.0;
    const double u = x / 1.547645;
    return 1.0 - (1.0 - u * u) * (1.0 - u * u) * (1.0 - u * u);
  };
  double s = median / 0.6745;
  for (int k = 1;; ++k) {
    double mean = 0.0;
    for (double v : c) mean += rho((v - mu) / s);
    mean /= static_cast<double>(n);
    const double s_new = std::sqrt(mean * s * s / 0.5);
    if (!(std::fabs(s_new - s) / s > 1e-6) || k == 100) return s_new;
    s = s_new;
  }
}

TEST(ArmaModel, StatedExamples) {
  const arma_model odd(vec({3, 1, 2}), 1, 0);
  EXPECT_EQ(odd.n, 3);
  EXPECT_EQ(odd.mu, 2.0);
  EXPECT_EQ(odd.r, 1);
  EXPECT_EQ(odd.num_params, 0);
  // The stored series keeps the caller's order; only a working copy is sorted.
  EXPECT_EQ(odd.y, vec({3, 1, 2}));

  const arma_model even(vec({4, 1, 3, 2}), 0, 0);
  EXPECT_EQ(even.mu, 2.5);
  EXPECT_EQ(even.y, vec({4, 1, 3, 2}));

  const arma_model single(vec({-7.25}), 0, 0);
  EXPECT_EQ(single.n, 1);
  EXPECT_EQ(single.mu, -7.25);
  EXPECT_EQ(single.sigma, 0.0);

  struct orders {
    int p, q, r;
  };
  for (const orders& o : std::vector<orders>{{2, 5, 5}, {0, 0, 0}, {3, 1, 3}, {1, 1, 1}}) {
    const arma_model m(vec({1, 2, 3, 4, 5, 6}), o.p, o.q);
    EXPECT_EQ(m.p, o.p);
    EXPECT_EQ(m.q, o.q);
    EXPECT_EQ(m.r, o.r) << "p = " << o.p << ", q = " << o.q;
  }
}

// Once built, the fields are independent: a new y recomputes nothing.
TEST(ArmaModel, FieldsAreIndependentAfterConstruction) {
  arma_model m(vec({4, 1, 3, 2}), 1, 1);
  const double sigma = m.sigma;
  m.y = vec({10, 20, 30, 40, 50, 60});
  EXPECT_EQ(m.n, 4);
  EXPECT_EQ(m.mu, 2.5);
  EXPECT_EQ(m.sigma, sigma);
}

TEST(ArmaModel, SigmaIsTheDefaultMScaleAroundTheMedian) {
  std::vector<vector> series = {vec({3, 1, 2}), vec({4, 1, 3, 2}),
                                vec({0.3, -1.2, 2.5, 0.1, 0.8, -0.4, 15.0, -0.9, 1.1})};
  vector longer(200);
  for (Eigen::Index i = 0; i < longer.size(); ++i) {
    longer[i] = 5.0 + std::sin(1.7 * static_cast<double>(i)) * (i % 17 == 0 ? 20.0 : 1.0);
  }
  series.push_back(longer);
  for (const vector& y : series) {
    const arma_model m(y, 1, 1);
    const double expected = reference_sigma(y);
    EXPECT_NEAR(m.sigma, expected, 1e-12 * expected) << "n = " << y.size();
    // At convergence the scale solves mean(default_rho((y - mu) / sigma)) = 0.5.
    double mean = 0.0;
    for (Eigen::Index i = 0; i < y.size(); ++i) {
      const double u = (y[i] - m.mu) / m.sigma;
      mean +=
          std::fabs(u) > 1.547645 ? 1.0 : 1.0 - std::pow(1.0 - u * u / (1.547645 * 1.547645), 3);
    }
    EXPECT_NEAR(mean / static_cast<double>(y.size()), 0.5, 1e-4) << "n = " << y.size();
  }
}

// The classical roads' record: the same median, and the root mean square of
// the deviations from it, here worked by hand.
TEST(ArmaModel, RootMeanSquareRuleKeepsTheMedianAndTakesTheRootMeanSquare) {
  using rule = arma_model::scale_rule;
  // Median (2 + 3) / 2; deviations 0.5, -1.5, -0.5, 12.5.
  const arma_model m(vec({3, 1, 2, 15}), 1, 0, rule::root_mean_square);
  EXPECT_EQ(m.mu, 2.5);
  EXPECT_NEAR(m.sigma, std::sqrt((0.25 + 2.25 + 0.25 + 156.25) / 4.0), 1e-15);
  EXPECT_EQ(m.n, 4);
  EXPECT_EQ(m.r, 1);
  // The M-scale rule is the plain constructor's, bit for bit.
  const vector y = vec({0.3, -1.2, 2.5, 0.1, 0.8, -0.4, 15.0, -0.9, 1.1});
  EXPECT_EQ(arma_model(y, 1, 1, rule::m_scale).sigma, arma_model(y, 1, 1).sigma);
  // A NaN makes it NaN, which standardising replaces (standardise.hpp).
  EXPECT_TRUE(std::isnan(arma_model(vec({1, nan, 3}), 0, 0, rule::root_mean_square).sigma));
}

// Non-finite values are accepted. The median orders NaN after every number,
// and the bounded loss maps NaN to 1, so a NaN acts like +inf.
TEST(ArmaModel, NonFiniteValuesConstructWithDefinedResults) {
  const arma_model with_nan(vec({1, nan, 3, 2, 5}), 1, 0);
  const arma_model with_inf(vec({1, inf, 3, 2, 5}), 1, 0);
  EXPECT_EQ(with_nan.n, 5);
  EXPECT_EQ(with_nan.mu, 3.0);
  EXPECT_TRUE(std::isnan(with_nan.y[1]));
  EXPECT_TRUE(std::isfinite(with_nan.sigma));
  EXPECT_EQ(with_nan.sigma, with_inf.sigma);

  const arma_model all_nan(vec({nan, nan, nan, nan}), 0, 0);
  EXPECT_TRUE(std::isnan(all_nan.mu));
  EXPECT_TRUE(std::isnan(all_nan.sigma));
}

TEST(ArmaModel, EmptySeriesIsRejected) {
  EXPECT_THROW(arma_model(vector(0), 1, 0), std::invalid_argument);
}

// Returns the message of the invalid_argument that check_model throws, or ""
// when it accepts the model.
std::string check_model_message(const arma_model& model) {
  try {
    check_model(model);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(ModelChecks, EachInconsistencyIsRejectedByName) {
  const arma_model base_model(vec({1, 2, 3, 4, 5, 6, 7, 8}), 2, 1);
  struct bad_case {
    const char* what;
    void (*mutate)(arma_model&);
    const char* message;
  };
  const std::vector<bad_case> cases = {
      {"negative p", [](arma_model& m) { m.p = -1; }, "the AR order p = -1 is negative."},
      {"negative q", [](arma_model& m) { m.q = -2; }, "the MA order q = -2 is negative."},
      {"r below p", [](arma_model& m) { m.p = 3; }, "model.r = 2 is smaller than max(p, q) = 3."},
      {"r below q", [](arma_model& m) { m.r = 0; }, "model.r = 0 is smaller than max(p, q) = 2."},
      {"n below 1", [](arma_model& m) { m.n = 0; }, "model.n = 0 is below 1."},
      {"n above len(y)",
       [](arma_model& m) {
         m.y = vec({1, 2, 3});
       },
       "model.n = 8 exceeds the length of y (3)."},
  };
  EXPECT_EQ(check_model_message(base_model), "");
  for (const bad_case& c : cases) {
    arma_model m = base_model;
    c.mutate(m);
    EXPECT_EQ(check_model_message(m), c.message) << c.what;
  }

  // What the kernels can live with stays allowed: r above max(p, q), y longer
  // than n (they read the first n values), orders of 0.
  arma_model roomy = base_model;
  roomy.r = 5;
  roomy.y = vec({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(check_model_message(roomy), "");
  EXPECT_EQ(check_model_message(arma_model(vec({1.0}), 0, 0)), "");
}

TEST(ModelChecks, ShortParameterVectorsAreRejectedByName) {
  const arma_model m(vec({1, 2, 3, 4, 5, 6, 7, 8}), 2, 1);
  const auto message = [&](const vector& phi, const vector& theta) -> std::string {
    try {
      check_params(m, phi, theta);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message(vec({0.5, 0.1}), vec({0.3})), "");
  EXPECT_EQ(message(vec({0.5, 0.1, 9.0}), vec({0.3, 9.0})), "");  // longer is fine
  EXPECT_EQ(message(vec({0.5}), vec({0.3})), "phi has length 1, shorter than the AR order p = 2.");
  EXPECT_EQ(message(vec({0.5, 0.1}), vector(0)),
            "theta has length 0, shorter than the MA order q = 1.");
}

// Too short for the Hannan-Rissanen regressions (n < 3 max(p, q) + 2): an
// allocation-type failure raised before any matrix is sized.
TEST(ModelChecks, SeriesTooShortForTheStartingRegressions) {
  arma_model m(vec({1, 2, 3, 4, 5}), 2, 1);
  try {
    check_hannan_rissanen_length(m);
    FAIL() << "a series of length 5 was accepted for ARMA(2, 1)";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(),
                 "series of length 5 is too short for ARMA(2, 1): at least 8 observations are "
                 "needed");
  }
  m.y = vec({1, 2, 3, 4, 5, 6, 7, 8});
  m.n = 8;
  EXPECT_NO_THROW(check_hannan_rissanen_length(m));
  // Huge orders must not overflow the count of needed observations.
  m.p = std::numeric_limits<int>::max();
  m.r = m.p;
  EXPECT_THROW(check_hannan_rissanen_length(m), series_too_short);
}

}  // namespace
}  // namespace quorvex
