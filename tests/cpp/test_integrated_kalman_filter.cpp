// The Kalman filter of the levels of an integrated model with the exact
// diffuse start (kernels/integrated_kalman_filter.hpp): on a complete series
// its likelihood is that of the differences (the exact filter of the ARMA
// model of them, kernels/kalman_likelihood.hpp); at a gap it predicts without
// an update; a gap among the first d + s D levels keeps its level diffuse until
// a later value fixes it, while a value whose level is known counts (worked by
// hand for white-noise differences below).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arma_series.hpp"
#include "kernels/integrated_kalman_filter.hpp"
#include "kernels/integrated_state.hpp"
#include "kernels/kalman_likelihood.hpp"

namespace quorvex {
namespace {

using Eigen::VectorXd;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct integration_case {
  int d, D, s;
};

class CompleteSeries : public ::testing::TestWithParam<integration_case> {};

TEST_P(CompleteSeries, LikelihoodOfTheLevelsIsThatOfTheDifferences) {
  const integration_case k = GetParam();
  const VectorXd w = quorvex_test::simulate_arma({0.6}, {0.3}, 0.2, 300, 11);
  const VectorXd c = integration_coefficients(k.d, k.D, k.s);
  const int r = static_cast<int>(c.size());
  // Levels whose differences are w, from r arbitrary starting levels.
  VectorXd y(300 + r);
  for (int t = 0; t < r; ++t) y[t] = 3.0 * t - 1.0;
  for (int t = r; t < y.size(); ++t) y[t] = w[t - r] + c.dot(y.segment(t - r, r).reverse());
  ASSERT_LT((difference(y, k.d, k.D, k.s) - w).cwiseAbs().maxCoeff(), 1e-9);
  const double phi[] = {0.55}, theta[] = {0.35}, mu = 0.15;
  double expected = 0.0;
  ASSERT_TRUE(kalman_criterion(w.data(), 300, phi, 1, theta, 1, mu, 2, expected));
  integrated_kalman_workspace<double> ws;
  integrated_likelihood_sums<double> sums;
  const integrated_kalman_form<double> form{phi, 1, theta, 1, mu, 2, c.data(), r};
  ASSERT_TRUE(integrated_likelihood(y.data(), static_cast<int>(y.size()), form, ws, sums));
  EXPECT_EQ(sums.diffuse, r);
  EXPECT_EQ(sums.observed, 300);
  const double criterion = 300.0 * std::log(sums.sum_e2) + sums.sum_log_f;
  EXPECT_NEAR(criterion, expected, 1e-9 * std::abs(expected));
}

INSTANTIATE_TEST_SUITE_P(IntegratedKalmanFilter, CompleteSeries,
                         ::testing::Values(integration_case{1, 0, 0}, integration_case{2, 0, 0},
                                           integration_case{1, 1, 4}, integration_case{0, 1, 3}),
                         [](const ::testing::TestParamInfo<integration_case>& info) {
                           const integration_case& k = info.param;
                           return "d" + std::to_string(k.d) + "_D" + std::to_string(k.D) + "_s" +
                                  std::to_string(k.s);
                         });

struct step {
  integrated_step kind;
  double v, f, predicted;
};

std::vector<step> run(const std::vector<double>& y, const VectorXd& c, int* diffuse) {
  integrated_kalman_workspace<double> ws;
  const integrated_kalman_form<double> form{nullptr, 0, nullptr,  0,
                                            0.0,     1, c.data(), static_cast<int>(c.size())};
  std::vector<step> out;
  *diffuse =
      integrated_kalman_filter(y.data(), static_cast<int>(y.size()), form, ws,
                               [&](int, integrated_step kind, double v, double f, double level) {
                                 out.push_back({kind, v, f, level});
                               });
  return out;
}

TEST(IntegratedKalmanFilter, AGapIsPredictedThroughWithoutAnUpdate) {
  // A random walk, y_t = y_{t-1} + eps_t: y = (1, NaN, 4, 5). y_0 fixes the
  // level (diffuse step); the gap is predicted at 1 with variance 1; y_2 is
  // predicted at 1 with variance 2 (two steps of noise), y_3 at 4 with 1.
  int diffuse = 0;
  const std::vector<step> s = run({1.0, nan, 4.0, 5.0}, integration_coefficients(1), &diffuse);
  EXPECT_EQ(diffuse, 1);
  EXPECT_EQ(s[0].kind, integrated_step::diffuse);
  EXPECT_EQ(s[1].kind, integrated_step::gap);
  EXPECT_NEAR(s[1].predicted, 1.0, 1e-15);
  EXPECT_NEAR(s[1].f, 1.0, 1e-15);
  EXPECT_EQ(s[2].kind, integrated_step::observed);
  EXPECT_NEAR(s[2].v, 3.0, 1e-15);
  EXPECT_NEAR(s[2].f, 2.0, 1e-15);
  EXPECT_NEAR(s[3].v, 1.0, 1e-15);
  EXPECT_NEAR(s[3].f, 1.0, 1e-15);
}

TEST(IntegratedKalmanFilter, AGapAmongTheFirstLevelsStaysDiffuseUntilFixed) {
  // y_t = y_{t-2} + eps_t (D = 1, s = 2): y = (1, NaN, 2, 3, 5). y_0 fixes
  // the even level; y_1 is missing, so the odd level stays diffuse: the gap
  // has no finite variance. y_2 is predicted at y_0 = 1 with variance 1 and
  // counts; y_3 fixes the odd level (the second diffuse step); y_4 is
  // predicted at y_2 = 2 with variance 1.
  int diffuse = 0;
  const std::vector<step> s =
      run({1.0, nan, 2.0, 3.0, 5.0}, integration_coefficients(0, 1, 2), &diffuse);
  EXPECT_EQ(diffuse, 2);
  EXPECT_EQ(s[0].kind, integrated_step::diffuse);
  EXPECT_EQ(s[1].kind, integrated_step::gap);
  EXPECT_TRUE(std::isnan(s[1].f));
  EXPECT_EQ(s[2].kind, integrated_step::observed);
  EXPECT_NEAR(s[2].predicted, 1.0, 1e-15);
  EXPECT_NEAR(s[2].f, 1.0, 1e-15);
  EXPECT_EQ(s[3].kind, integrated_step::diffuse);
  EXPECT_EQ(s[4].kind, integrated_step::observed);
  EXPECT_NEAR(s[4].predicted, 2.0, 1e-15);
  EXPECT_NEAR(s[4].f, 1.0, 1e-15);
}

}  // namespace
}  // namespace quorvex
