// The seasonal model's pieces against values worked by hand: the integration
// polynomial (1 - B)^d (1 - B^s)^D, the products of the factors and their
// Jacobian, the solver's coordinates of the factors, and forecasts of a
// seasonal random walk.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <quorvex/forecast.hpp>
#include <vector>

#include "kernels/integrated_state.hpp"
#include "kernels/polynomial_roots.hpp"
#include "kernels/seasonal_factors.hpp"
#include "solve/solve_coordinates.hpp"

namespace {

using quorvex::seasonal_factors;
using quorvex::vector;

vector vec(std::initializer_list<double> values) {
  vector v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

void expect_equal(const vector& got, const vector& want) {
  ASSERT_EQ(got.size(), want.size());
  for (Eigen::Index i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
}

// 1 - sum c_j B^j: (1 - B)(1 - B^4) = 1 - B - B^4 + B^5; (1 - B^3)^2 =
// 1 - 2 B^3 + B^6; without seasonal differences the ordinary ones.
TEST(IntegrationCoefficients, ProductsByHand) {
  expect_equal(quorvex::integration_coefficients(1, 1, 4), vec({1, 0, 0, 1, -1}));
  expect_equal(quorvex::integration_coefficients(0, 2, 3), vec({0, 0, 2, 0, 0, -1}));
  expect_equal(quorvex::integration_coefficients(2), vec({2, -1}));
  expect_equal(quorvex::integration_coefficients(0, 0, 12), vector(0));
}

// (1 - B)^2 (1 - B^2) = (1 - 2B + B^2)(1 - B^2) = 1 - 2B + 2B^3 - B^4.
TEST(IntegrationCoefficients, TwoOrdinaryOneSeasonal) {
  expect_equal(quorvex::integration_coefficients(2, 1, 2), vec({2, 0, -2, 1}));
}

TEST(Difference, SeasonalAfterOrdinary) {
  const vector y = vec({1, 4, 9, 16, 25, 36, 49});
  // (1 - B) y = 3 5 7 9 11 13; (1 - B^2) of that = 4 4 4 4.
  expect_equal(quorvex::difference(y, 1, 1, 2), vec({4, 4, 4, 4}));
}

// (1 - 0.5 B)(1 - 0.3 B^4) = 1 - 0.5 B - 0.3 B^4 + 0.15 B^5;
// (1 + 0.4 B)(1 - 0.6 B^3) = 1 + 0.4 B - 0.6 B^3 - 0.24 B^4.
TEST(SeasonalFactors, ProductsByHand) {
  const double phi = 0.5, big_phi = 0.3, theta = 0.4, big_theta = -0.6;
  vector a(5), b(4);
  quorvex::expand_factors(&phi, 1, &big_phi, 1, 4, -1.0, a.data());
  quorvex::expand_factors(&theta, 1, &big_theta, 1, 3, 1.0, b.data());
  for (Eigen::Index i = 0; i < 5; ++i)
    EXPECT_NEAR(a[i], vec({0.5, 0, 0, 0.3, -0.15})[i], 1e-15) << i;
  for (Eigen::Index i = 0; i < 4; ++i) EXPECT_NEAR(b[i], vec({0.4, 0, -0.6, -0.24})[i], 1e-15) << i;
}

seasonal_factors example_factors() {
  seasonal_factors f;
  f.p = 2;
  f.q = 1;
  f.P = 1;
  f.Q = 2;
  f.s = 4;
  return f;
}

vector expanded(const seasonal_factors& f, const vector& x) {
  vector out(f.expanded_p() + f.expanded_q() + 1);
  const double* v = x.data();
  quorvex::expand_factors(v, f.p, v + f.p + f.q, f.P, f.s, -1.0, out.data());
  quorvex::expand_factors(v + f.p, f.q, v + f.p + f.q + f.P, f.Q, f.s, 1.0,
                          out.data() + f.expanded_p());
  out[out.size() - 1] = x[f.count()];
  return out;
}

TEST(SeasonalFactors, JacobianMatchesCentralDifferences) {
  const seasonal_factors f = example_factors();
  const vector x = vec({0.3, -0.2, 0.5, 0.4, -0.3, 0.2, 1.5});  // phi, theta, Phi, Theta, mu
  const Eigen::MatrixXd jac = quorvex::expansion_jacobian(f, x);
  ASSERT_EQ(jac.rows(), f.expanded_p() + f.expanded_q() + 1);
  ASSERT_EQ(jac.cols(), f.count() + 1);
  const double h = 1e-6;
  for (int j = 0; j < x.size(); ++j) {
    vector up = x, down = x;
    up[j] += h;
    down[j] -= h;
    const vector column = (expanded(f, up) - expanded(f, down)) / (2.0 * h);
    for (Eigen::Index i = 0; i < column.size(); ++i)
      EXPECT_NEAR(jac(i, j), column[i], 1e-9) << "row " << i << " column " << j;
  }
}

TEST(SeasonalFactors, FactorsReadBackExactlyFromTheProducts) {
  const seasonal_factors f = example_factors();
  const vector x = vec({0.3, -0.2, 0.5, 0.4, -0.3, 0.2, 1.5});
  const vector e = expanded(f, x);
  const vector phi = e.head(f.expanded_p()), theta = e.segment(f.expanded_p(), f.expanded_q());
  expect_equal(quorvex::factors_of(f, phi, theta, e[e.size() - 1]), x);
}

// Moving freely in the solver's coordinates keeps each factor, and so the
// product, stationary (invertible); from_params inverts params_at.
TEST(SolveCoordinates, SeasonalFactorsRoundTripAndStayInTheRegion) {
  const seasonal_factors f = example_factors();
  quorvex::solve_coordinates coordinates{f.expanded_p(), f.expanded_q(), true, true};
  coordinates.seasonal = f;
  ASSERT_EQ(coordinates.size(), f.count() + 1);
  const vector x = vec({2.0, -1.5, 0.7, -3.0, 0.4, -0.8, 0.25});
  const quorvex::arma_params params = coordinates.params_at(x);
  ASSERT_EQ(params.phi.size(), f.expanded_p());
  ASSERT_EQ(params.theta.size(), f.expanded_q());
  vector ar(f.expanded_p() + 1), ma(f.expanded_q() + 1);
  ar << 1.0, -params.phi;
  ma << 1.0, params.theta;
  EXPECT_TRUE(quorvex::roots_outside_unit_circle(ar));
  EXPECT_TRUE(quorvex::roots_outside_unit_circle(ma));
  // Partial autocorrelations within the start's clip of 0.99 come back.
  const vector small = vec({0.9, -0.5, 0.7, -1.2, 0.4, -0.8, 0.25});
  const vector back = coordinates.from_params(coordinates.params_at(small));
  for (Eigen::Index i = 0; i < small.size(); ++i) EXPECT_NEAR(back[i], small[i], 1e-9) << i;
}

TEST(SolveCoordinates, FixedSeasonalFactorTakesNoCoordinate) {
  const seasonal_factors f = example_factors();
  quorvex::solve_coordinates coordinates{f.expanded_p(), f.expanded_q(), true, true};
  coordinates.seasonal = f;
  const double nan = std::nan("");
  coordinates.fixed = {nan, nan, nan, -0.5, nan, nan, nan};  // Phi_1 held
  ASSERT_EQ(coordinates.size(), f.count());
  const quorvex::arma_params params = coordinates.params_at(vector::Zero(f.count()));
  // phi = 0: the product's lag-4 coefficient is Phi_1 itself.
  EXPECT_DOUBLE_EQ(params.phi[3], -0.5);
  EXPECT_DOUBLE_EQ(params.phi[0], 0.0);
}

// The seasonal random walk y_t = y_{t-4} + e_t forecasts the last season
// again, with variance sigma^2 times the number of seasons ahead.
TEST(ForecastArma, SeasonalRandomWalkByHand) {
  const double sigma = 2.0;
  // The state after y_{n-1}: the ARMA state of the differences (w_{n-1} = 0.5),
  // then the levels y_{n-2} .. y_{n-5}; y_{n-1} = w_{n-1} + y_{n-5}.
  const vector levels = vec({7.0, 3.0, 5.0, 1.0});  // y_{n-2}, y_{n-3}, y_{n-4}, y_{n-5}
  vector state(5);
  state << 0.5, levels;
  const quorvex::arma_forecast fc =
      quorvex::forecast_arma(quorvex::arma_params(vector(), vector(), 0.0), sigma, state,
                             Eigen::MatrixXd::Zero(5, 5), 9, 0, 1, 4);
  const vector last_season = vec({5.0, 3.0, 7.0, 1.5});  // y_{n-4}, y_{n-3}, y_{n-2}, y_{n-1}
  for (int h = 1; h <= 9; ++h) {
    EXPECT_NEAR(fc.mean[h - 1], last_season[(h - 1) % 4], 1e-12) << h;
    EXPECT_NEAR(fc.standard_error[h - 1], sigma * std::sqrt(std::ceil(h / 4.0)), 1e-12) << h;
  }
}

}  // namespace
