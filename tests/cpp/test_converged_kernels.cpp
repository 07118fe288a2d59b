// The kernels behind the package's converged solves: the partial
// autocorrelation map of the stationary region, the M-scale solved to
// rounding, and the steady-state Kalman filter.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <vector>

#include "arma_series.hpp"
#include "kernels/kalman_likelihood.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale_to_precision.hpp"
#include "kernels/partial_autocorrelation_map.hpp"
#include "kernels/steady_state_innovations.hpp"

namespace {

using quorvex::jet;

// Largest root modulus of z^p - phi_1 z^{p-1} - ... - phi_p (the companion
// matrix's spectral radius): below 1 exactly when phi is stationary.
double spectral_radius(const std::vector<double>& phi) {
  // The phi vector must not be empty, because maxCoeff has no value for a 0 by 0 matrix.
  const int p = static_cast<int>(phi.size());
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(p, p);
  for (int j = 0; j < p; ++j) companion(0, j) = phi[j];
  // With the coefficients in the first row and ones below the diagonal, p = 2 gives [[phi_1,
  // phi_2], [1, 0]], whose characteristic polynomial is z^2 - phi_1 z - phi_2.
  for (int i = 1; i < p; ++i) companion(i, i - 1) = 1.0;
  return companion.eigenvalues().cwiseAbs().maxCoeff();
}

// The coordinates are unbounded on purpose: the next test feeds atanh(r) and gets the coefficients
// of r back, so a coordinate such as 5.0 stands for a partial just under 1, not for a coefficient.
TEST(PartialAutocorrelationMap, AnyCoordinatesGiveAStationaryPolynomial) {
  const std::vector<std::vector<double>> cases = {
      {0.3}, {-2.0, 1.5}, {5.0, -4.0, 3.0}, {0.1, 0.2, -0.3, 9.0}, {-12.0, 12.0}};
  for (const std::vector<double>& x : cases) {
    const int p = static_cast<int>(x.size());
    std::vector<double> phi(p), work(p);
    quorvex::coefficients_from_partials(x.data(), p, phi.data(), work.data());
    EXPECT_LT(spectral_radius(phi), 1.0);
  }
}

TEST(PartialAutocorrelationMap, ByHandForOrderTwoAndRoundTrip) {
  // r = (0.5, -0.25): phi_2 = -0.25, phi_1 = 0.5 - (-0.25)(0.5) = 0.625.
  const double x[2] = {std::atanh(0.5), std::atanh(-0.25)};
  double phi[2], work[2];
  quorvex::coefficients_from_partials(x, 2, phi, work);
  EXPECT_NEAR(phi[0], 0.625, 1e-15);
  EXPECT_NEAR(phi[1], -0.25, 1e-15);
  double r[2];
  // The inverse steps down from the last coefficient: r_2 = phi_2 = -0.25, then r_1 = phi_1 / (1 -
  // phi_2) = 0.625 / 1.25 = 0.5. ASSERT stops here on failure, since r is left uninitialised above
  // and would otherwise be read.
  ASSERT_TRUE(quorvex::partials_of_coefficients(phi, 2, r, work));
  EXPECT_NEAR(r[0], 0.5, 1e-15);
  EXPECT_NEAR(r[1], -0.25, 1e-15);
}

TEST(PartialAutocorrelationMap, NonStationaryCoefficientsHaveNoPartials) {
  double phi[2] = {0.5, 0.6};  // 1 - 0.5 z - 0.6 z^2 has a root inside the unit circle
  double r[2], work[2];
  // The last coefficient alone looks admissible, r_2 = 0.6, but stepping down gives r_1 = 0.5 / (1
  // - 0.6) = 1.25, outside (-1, 1).
  EXPECT_FALSE(quorvex::partials_of_coefficients(phi, 2, r, work));
}

double rho_s(double u) { return quorvex::rho_opt_s(u); }
// The constant enters twice, once scaling the argument and once as the chain-rule factor, so that
// this is a derivative with respect to u itself. The solver is handed rho_s and psi_s as a pair,
// so a change of scaling in one must be made in the other.
double psi_s(double u) {
  return quorvex::psi_opt(u * quorvex::k_opt_s_inverse) * quorvex::k_opt_s_inverse;
}

TEST(MScaleToPrecision, SolvesTheScaleEquationToRounding) {
  const Eigen::VectorXd x = quorvex_test::simulate_arma({}, {}, 0.3, 500, 17, 2.0);
  std::vector<double> scratch;
  const double s =
      quorvex::m_scale_to_precision(x.data(), 500, rho_s, psi_s, 1.625, scratch, nullptr);
  // The equation is evaluated afresh from the returned s, independently of the solver's own
  // stopping rule. A tolerance of 1e-14 around 1.625 is about 45 units in the last place, so a
  // solve stopped at an ordinary relative tolerance would not pass.
  double mean = 0.0;
  for (int i = 0; i < 500; ++i) mean += rho_s(x[i] / s);
  mean /= 500.0;
  EXPECT_NEAR(mean, 1.625, 1e-14);
  // Equivariance to rounding: the scale of 3 x is 3 s.
  const Eigen::VectorXd x3 = 3.0 * x;
  EXPECT_NEAR(quorvex::m_scale_to_precision(x3.data(), 500, rho_s, psi_s, 1.625, scratch) / s, 3.0,
              1e-14);
}

// Differentiating sum rho(x_i / s) = constant along w gives ds/da = sum psi(u_i) w_i / sum
// psi(u_i) u_i with u_i = x_i / s. The jet's partial has to agree with that slope, measured here
// by solving twice more in plain doubles.
TEST(MScaleToPrecision, JetPartialsMatchDifferencesOfTheSolution) {
  const Eigen::VectorXd x = quorvex_test::simulate_arma({0.5}, {}, 0.0, 200, 3);
  std::vector<jet> xj(200);
  // Partial 0: d/da of the scale of x + a w, with w_i = sin(i).
  for (int i = 0; i < 200; ++i) {
    xj[i] = jet(x[i]);
    xj[i].v[0] = std::sin(static_cast<double>(i));
  }
  std::vector<double> values, scratch;
  const jet s = quorvex::m_scale_to_precision(xj.data(), 200, rho_s, psi_s, 1.625, values, scratch);
  // The central difference has a truncation error of order h^2 = 1e-12, but rounding in the two
  // scales is divided by 2e-6 and reaches about 1e-10. That is why both solves must be exact to
  // rounding and why the tolerance has an absolute part.
  const double h = 1e-6;
  Eigen::VectorXd up = x, down = x;
  for (int i = 0; i < 200; ++i) {
    up[i] += h * std::sin(static_cast<double>(i));
    down[i] -= h * std::sin(static_cast<double>(i));
  }
  const double difference =
      (quorvex::m_scale_to_precision(up.data(), 200, rho_s, psi_s, 1.625, scratch) -
       quorvex::m_scale_to_precision(down.data(), 200, rho_s, psi_s, 1.625, scratch)) /
      (2.0 * h);
  EXPECT_NEAR(s.v[0], difference, 1e-7 * std::abs(difference) + 1e-10);
}

TEST(MScaleToPrecision, ZerosInTheMajorityGiveZeroAndEmptyGivesNaN) {
  // Only two of the five terms can be non-zero, so the mean of rho stays at or below 2/5 of its
  // supremum however small s becomes. The target 1.625 is then out of reach for a positive scale,
  // and the answer is exactly 0.
  std::vector<double> x = {0.0, 0.0, 0.0, 1.0, -2.0}, scratch;
  EXPECT_EQ(quorvex::m_scale_to_precision(x.data(), 5, rho_s, psi_s, 1.625, scratch), 0.0);
  // The count of 0 decides here, not the vector, which still holds five values. NaN keeps "no
  // data" distinct from the legitimate scale 0 above.
  EXPECT_TRUE(std::isnan(quorvex::m_scale_to_precision(x.data(), 0, rho_s, psi_s, 1.625, scratch)));
}

TEST(KalmanInnovations, SameCriterionAsTheFullFilter) {
  struct model_case {
    std::vector<double> phi, theta;
  };
  // States of 1 to 4 run the steady steps with the state size a constant,
  // larger ones through the general loop: both against the full filter.
  const std::vector<model_case> cases = {{{0.6}, {}},
                                         {{}, {0.5}},
                                         {{0.5, -0.3}, {0.4, 0.2}},
                                         {{0.2}, {-0.97}},
                                         {{0.3, 0.1, -0.2, 0.1}, {0.3}},
                                         {{0.5}, {0.3, 0.2, -0.2}},
                                         {{0.2}, {0.4, 0.3, 0.2, 0.1}},
                                         {{0.3, -0.2, 0.1, 0.05, -0.1}, {}}};
  for (const model_case& c : cases) {
    const Eigen::VectorXd y = quorvex_test::simulate_arma(c.phi, c.theta, 1.0, 3000, 5);
    const int p = static_cast<int>(c.phi.size()), q = static_cast<int>(c.theta.size());
    const int m = std::max(p, q + 1);
    double full = 0.0;
    ASSERT_TRUE(quorvex::kalman_criterion(y.data(), 3000, c.phi.data(), p, c.theta.data(), q, 1.0,
                                          m, full));
    std::vector<double> e(3000);
    double sum_log_f = 0.0;
    quorvex::kalman_workspace<double> ws;
    ASSERT_TRUE(quorvex::steady_state_innovations(y.data(), 3000, c.phi.data(), p, c.theta.data(),
                                                  q, 1.0, m, e.data(), sum_log_f, ws));
    double sum = 0.0;
    for (double v : e) sum += v * v;
    EXPECT_NEAR(3000.0 * std::log(sum) + sum_log_f, full, 1e-9 * std::abs(full));
  }
}

// Gaps inside the steady state: the filter leaves its steady run at each
// missing value, predicts through it, and settles again; the criterion is
// the full filter's over the observed values. Gaps of one value and of a
// block, one at the start and one at the end.
TEST(KalmanInnovations, GapsLeaveAndRejoinTheSteadyState) {
  const std::vector<double> phi = {0.5, -0.3}, theta = {0.4, 0.2};
  Eigen::VectorXd y = quorvex_test::simulate_arma(phi, theta, 1.0, 2000, 9);
  for (int t : {0, 400, 900, 901, 902, 903, 1500, 1999}) y[t] = std::nan("");
  const int m = 3;
  double full = 0.0;
  ASSERT_TRUE(
      quorvex::kalman_criterion(y.data(), 2000, phi.data(), 2, theta.data(), 2, 1.0, m, full));
  std::vector<double> e(2000);
  double sum_log_f = 0.0;
  quorvex::kalman_workspace<double> ws;
  ASSERT_TRUE(quorvex::steady_state_innovations(y.data(), 2000, phi.data(), 2, theta.data(), 2, 1.0,
                                                m, e.data(), sum_log_f, ws));
  double sum = 0.0;
  for (double v : e) sum += v * v;
  EXPECT_EQ(e[900], 0.0);
  EXPECT_NEAR(1992.0 * std::log(sum) + sum_log_f, full, 1e-9 * std::abs(full));
}

TEST(KalmanInnovations, NonStationaryPointIsOutsideTheDomain) {
  const Eigen::VectorXd y = quorvex_test::simulate_arma({0.5}, {}, 0.0, 100, 1);
  const double phi = 1.2;
  std::vector<double> e(100);
  double sum_log_f = 0.0;
  quorvex::kalman_workspace<double> ws;
  // An AR(1) with phi = 1.2 has no stationary variance to start from: 1 / (1 - 1.44) is negative.
  // The second &phi only fills the theta argument, whose order is 0.
  EXPECT_FALSE(quorvex::steady_state_innovations(y.data(), 100, &phi, 1, &phi, 0, 0.0, 1, e.data(),
                                                 sum_log_f, ws));
}

}  // namespace
