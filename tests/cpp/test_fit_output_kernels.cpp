// The kernels behind the outputs of a fit: the state read off a residual
// recursion and the Gaussian-consistent tau scale.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <random>
#include <vector>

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
