// The recursions with gaps (kernels/gap_recursions.hpp): on a complete series
// they are the ordinary conditional and BIP recursions; at a gap they carry
// the prediction (worked by hand for an ARMA(1, 1) below) and a zero
// innovation; the robust filter predicts through a gap when asked.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "arma_series.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/robust_filter.hpp"

namespace quorvex {
namespace {

using Eigen::VectorXd;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(GapRecursions, CompleteSeriesGiveTheOrdinaryRecursions) {
  const VectorXd y = quorvex_test::simulate_arma({0.6}, {0.3}, 1.0, 200, 5);
  const double phi[] = {0.55}, theta[] = {0.35}, mu = 0.9, sigma = 0.8;
  vec_t<double> plain, gapped, filled;
  conditional_residuals_into(y.data(), 200, 1, 1, 1, phi, theta, mu, plain);
  conditional_residuals_with_gaps(y.data(), 200, 1, 1, 1, phi, theta, mu, gapped, filled);
  EXPECT_LT((plain - gapped).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(filled, y);
  bip_workspace<double> a, b;
  bip_residuals_into(y.data(), 200, 1, 1, 1, phi, theta, mu, sigma, a);
  bip_residuals_with_gaps(y.data(), 200, 1, 1, 1, phi, theta, mu, sigma, b, filled);
  EXPECT_LT((a.residuals - b.residuals).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(GapRecursions, AGapCarriesItsPredictionAndAZeroInnovation) {
  // ARMA(1, 1), phi 0.5, theta 0.4, mu 1 (c = 0.5); y = (2, 3, NaN, NaN, 1).
  //   e_1 = 3 - (0.5 + 0.5 * 2 + 0) = 1.5
  //   x_2 = 0.5 + 0.5 * 3 + 0.4 * 1.5 = 2.6,  e_2 = 0
  //   x_3 = 0.5 + 0.5 * 2.6 + 0 = 1.8,        e_3 = 0
  //   e_4 = 1 - (0.5 + 0.5 * 1.8 + 0) = -0.4
  const double y[] = {2.0, 3.0, nan, nan, 1.0};
  const double phi[] = {0.5}, theta[] = {0.4};
  vec_t<double> e, x;
  conditional_residuals_with_gaps(y, 5, 1, 1, 1, phi, theta, 1.0, e, x);
  const double expected_e[] = {0.0, 1.5, 0.0, 0.0, -0.4};
  const double expected_x[] = {2.0, 3.0, 2.6, 1.8, 1.0};
  for (int t = 0; t < 5; ++t) {
    EXPECT_NEAR(e[t], expected_e[t], 1e-15) << t;
    EXPECT_NEAR(x[t], expected_x[t], 1e-15) << t;
  }
  // BIP at sigma 0.5: a_1 = 1.5 is 3 sigma, psi_opt(3) = 0, so nothing feeds
  // back and the AR part sees the cleaned value x_1 = 3 - 1.5 = 1.5:
  //   x_2 = 0.5 + 0.5 * 1.5 = 1.25,  x_3 = 0.5 + 0.5 * 1.25 = 1.125,
  //   a_4 = 1 - (0.5 + 0.5 * 1.125) = -0.0625.
  bip_workspace<double> ws;
  bip_residuals_with_gaps(y, 5, 1, 1, 1, phi, theta, 1.0, 0.5, ws, x);
  // (psi_opt(3) is zero up to the rounding of its polynomial.)
  EXPECT_NEAR(ws.residuals[1], 1.5, 1e-15);
  EXPECT_EQ(ws.residuals[2], 0.0);
  EXPECT_EQ(ws.residuals[3], 0.0);
  EXPECT_NEAR(x[2], 1.25, 1e-12);
  EXPECT_NEAR(x[3], 1.125, 1e-12);
  EXPECT_NEAR(ws.residuals[4], -0.0625, 1e-12);
}

TEST(GapRecursions, TheRobustFilterPredictsThroughAGapWhenAsked) {
  // AR(1): through a gap the state is phi times the last one and the
  // prediction variance grows by s^2, as in the Kalman filter.
  VectorXd y = quorvex_test::simulate_arma({0.5}, {}, 0.0, 20, 9);
  y[10] = nan;
  const VectorXd phi = (VectorXd(1) << 0.5).finished();
  const Eigen::MatrixXd start = robust_autocovariance_matrix(VectorXd(y.head(10)), 1, 1, 1.0);
  VectorXd u(20), d(20);
  robust_filter_workspace<double> ws;
  robust_filter_into(y.data(), 20, phi.data(), 1, static_cast<const double*>(nullptr), 0, 0.0, 1,
                     1.0, start, u.data(), d.data(), ws, true);
  EXPECT_EQ(u[10], 0.0);
  EXPECT_TRUE(u.allFinite() && d.allFinite());
  // d_11^2 = phi^2 d_10^2 + s^2: the gap's prediction variance carried on.
  EXPECT_NEAR(d[11] * d[11], 0.25 * d[10] * d[10] + 1.0, 1e-12);
}

}  // namespace
}  // namespace quorvex
