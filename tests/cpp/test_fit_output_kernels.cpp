// The kernels behind the outputs of a fit: the state read off a residual
// recursion, the Gaussian-consistent tau scale and the cleaning filter.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <random>
#include <vector>

#include "arma_series.hpp"
#include "kernels/cleaning_filter.hpp"
#include "kernels/kalman_innovations.hpp"
#include "kernels/recursion_state.hpp"
#include "kernels/tau_scale.hpp"

namespace {

// ARMA(2, 2), k = 3: alpha[0] = x_{n-1},
// alpha[1] = phi_2 x_{n-2} + theta_1 e_{n-1} + theta_2 e_{n-2},
// alpha[2] = theta_2 e_{n-1}.
TEST(RecursionState, Arma22ByHand) {
  Eigen::VectorXd x(4), e(4);
  x << 1.0, 2.0, 3.0, 4.0;
  e << 0.5, -0.5, 0.25, -1.0;
  const double phi[] = {0.3, 0.2}, theta[] = {0.4, -0.1};
  const Eigen::VectorXd a = quorvex::recursion_state(x, e, phi, 2, theta, 2, 3);
  ASSERT_EQ(a.size(), 3);
  EXPECT_DOUBLE_EQ(a[0], 4.0);
  EXPECT_NEAR(a[1], 0.2 * 3.0 + 0.4 * -1.0 + -0.1 * 0.25, 1e-15);
  EXPECT_NEAR(a[2], -0.1 * -1.0, 1e-15);
}

// Times before the series count as zero: AR(3) on two values.
TEST(RecursionState, ValuesBeforeTheStartCountAsZero) {
  Eigen::VectorXd x(2), e = Eigen::VectorXd::Zero(2);
  x << 1.0, 2.0;
  const double phi[] = {0.5, 0.25, 0.125};
  const Eigen::VectorXd a = quorvex::recursion_state(x, e, phi, 3, nullptr, 0, 3);
  EXPECT_DOUBLE_EQ(a[1], 0.25 * 1.0);   // phi_2 x_0 + phi_3 x_{-1}
  EXPECT_DOUBLE_EQ(a[2], 0.125 * 1.0);  // phi_3 x_0
}

TEST(TauScale, ConsistentAtTheNormalAndEquivariant) {
  std::mt19937_64 engine(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> z(200000);
  for (double& v : z) v = normal(engine);
  EXPECT_NEAR(quorvex::tau_scale(z.data(), z.size()), 1.0, 0.01);

  std::vector<double> scaled(z.begin(), z.begin() + 500);
  const double base = quorvex::tau_scale(scaled.data(), scaled.size());
  for (double& v : scaled) v *= 7.0;
  EXPECT_NEAR(quorvex::tau_scale(scaled.data(), scaled.size()), 7.0 * base, 1e-9 * base);
  // A tenth of the sample moved far away changes the scale by little.
  for (std::size_t i = 0; i < scaled.size(); i += 10) scaled[i] = 1e6;
  EXPECT_LT(quorvex::tau_scale(scaled.data(), scaled.size()), 7.0 * base * 1.6);
}

}  // namespace

namespace {

// While every standardised error stays within 2, the cleaning filter is the
// Gaussian filter: a scale far above the errors makes every |r| tiny.
TEST(CleaningFilter, IsTheGaussianFilterWhileErrorsAreSmall) {
  const std::vector<double> phi = {0.5, -0.2}, theta = {0.4};
  const Eigen::VectorXd y = quorvex_test::simulate_arma(phi, theta, 1.0, 80, 21);
  quorvex::kalman_innovations_path gaussian;
  quorvex::cleaning_filter_path cleaning;
  ASSERT_TRUE(
      quorvex::kalman_innovations(y.data(), 80, phi.data(), 2, theta.data(), 1, 1.0, 2, gaussian));
  ASSERT_TRUE(quorvex::cleaning_filter(y.data(), 80, phi.data(), 2, theta.data(), 1, 1.0, 2, 1e6,
                                       cleaning));
  EXPECT_LT((cleaning.v - gaussian.v).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((cleaning.state - gaussian.state).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((cleaning.state_covariance - gaussian.state_covariance).cwiseAbs().maxCoeff(), 1e-12);
  // A Gaussian update puts the level on the observation:
  // y_t - v_t + f_t (v_t / f_t) = y_t.
  EXPECT_LT((cleaning.level - y).cwiseAbs().maxCoeff(), 1e-9);
}

// AR(1): an observation beyond 3 prediction standard deviations leaves the
// state at its prediction and the covariance at its predicted size.
TEST(CleaningFilter, OutlierIsNotLetIntoTheState) {
  const double phi = 0.6, mu = 0.0, sigma = 1.0;
  Eigen::VectorXd y(4);
  y << 0.5, 0.2, 10.0, 0.1;
  quorvex::cleaning_filter_path path;
  ASSERT_TRUE(quorvex::cleaning_filter(y.data(), 4, &phi, 1, nullptr, 0, mu, 1, sigma, path));
  EXPECT_NEAR(path.level[1], 0.2, 1e-12);        // small error: the observation
  EXPECT_NEAR(path.level[2], phi * 0.2, 1e-12);  // outlier: its prediction
  EXPECT_NEAR(path.v[3], 0.1 - phi * phi * 0.2, 1e-12);
  EXPECT_NEAR(path.f[3], 1.0 + phi * phi, 1e-12);  // the skipped step's variance carried on
  EXPECT_NEAR(path.level[3], 0.1, 1e-12);
}

}  // namespace
