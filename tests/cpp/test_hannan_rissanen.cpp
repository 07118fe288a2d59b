// Hannan-Rissanen starting values: worked examples, short series, and a check
// against an independent least-squares computation; the Yule-Walker AR fit
// (another start) against a direct solve of its Toeplitz equations.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <new>
#include <quorvex/estimators.hpp>
#include <quorvex/simulate.hpp>
#include <stdexcept>
#include <string>

#include "kernels/yule_walker.hpp"
#include "records/model_checks.hpp"

namespace {

using quorvex::arma_model;
using quorvex::vector;

vector vec(std::initializer_list<double> values) {
  vector v(static_cast<Eigen::Index>(values.size()));
  std::copy(values.begin(), values.end(), v.data());
  return v;
}

// Reference written by time index: centre at the mean of all of y, regress
// x_t on x_{t-1..t-m} for t = m .. n-1, then x_t on x_{t-1..t-p} and the
// stage-one residuals u_{t-1..t-q} for t = m + max(p, q) + 1 .. n-1. Both by
// the normal equations, solved with column-pivoting QR.
Eigen::VectorXd reference_coefficients(const vector& y, int n, int p, int q) {
  const int r = std::max(p, q), m = 2 * r + 1, first = m + r + 1;
  const vector x = y.array() - y.mean();
  Eigen::MatrixXd design1(n - m, m);
  vector target1(n - m);
  for (int t = m; t < n; ++t) {
    target1[t - m] = x[t];
    for (int lag = 1; lag <= m; ++lag) design1(t - m, lag - 1) = x[t - lag];
  }
  const vector a =
      (design1.transpose() * design1).colPivHouseholderQr().solve(design1.transpose() * target1);
  vector u = vector::Zero(n);
  for (int t = m; t < n; ++t) u[t] = x[t] - design1.row(t - m).dot(a);

  Eigen::MatrixXd design2(n - first, p + q);
  vector target2(n - first);
  for (int t = first; t < n; ++t) {
    target2[t - first] = x[t];
    for (int lag = 1; lag <= p; ++lag) design2(t - first, lag - 1) = x[t - lag];
    for (int lag = 1; lag <= q; ++lag) design2(t - first, p + lag - 1) = u[t - lag];
  }
  return (design2.transpose() * design2).colPivHouseholderQr().solve(design2.transpose() * target2);
}

TEST(HannanRissanen, AgreesWithIndependentLeastSquares) {
  const struct {
    int p, q;
    vector phi, theta;
  } cases[] = {
      {1, 1, vec({0.6}), vec({0.3})},        {2, 1, vec({0.5, -0.3}), vec({0.4})},
      {0, 2, vector(), vec({0.5, 0.2})},     {3, 0, vec({0.4, 0.2, -0.2}), vector()},
      {1, 2, vec({-0.5}), vec({0.3, -0.2})},
  };
  int seed = 500;
  for (const auto& c : cases) {
    const vector y = quorvex::simulate(c.phi, c.theta, 5.0, 300, vector(), 100, ++seed);
    const arma_model model(y, c.p, c.q);
    const quorvex::arma_fit fit = quorvex::hannan_rissanen(model);
    const vector b = reference_coefficients(y, model.n, c.p, c.q);
    ASSERT_EQ(fit.params.phi.size(), c.p);
    ASSERT_EQ(fit.params.theta.size(), c.q);
    for (int j = 0; j < c.p; ++j) EXPECT_NEAR(fit.params.phi[j], b[j], 1e-9);
    for (int j = 0; j < c.q; ++j) EXPECT_NEAR(fit.params.theta[j], b[c.p + j], 1e-9);
    EXPECT_NEAR(fit.params.mu, y.mean(), 1e-12);
  }
}

// On a long series the estimates land near the coefficients that generated it,
// with the library's plus sign on the MA part.
TEST(HannanRissanen, RecoversGeneratingCoefficients) {
  const vector y = quorvex::simulate(vec({0.5}), vec({0.4}), -2.0, 5000, vector(), 200, 77);
  const quorvex::arma_fit fit = quorvex::hannan_rissanen(arma_model(y, 1, 1));
  EXPECT_NEAR(fit.params.phi[0], 0.5, 0.1);
  EXPECT_NEAR(fit.params.theta[0], 0.4, 0.1);
  EXPECT_NEAR(fit.params.mu, -2.0, 0.2);
}

TEST(HannanRissanen, WorkedAutoregressionAndResultFields) {
  // m = 3, s = 2; c = [1/3, 4/3, 10/3]; the one row regresses c_2 on c_1.
  const arma_model model(vec({1, 2, 3, 4, 5, 7}), 1, 0);
  const quorvex::arma_fit fit = quorvex::hannan_rissanen(model);
  ASSERT_EQ(fit.params.phi.size(), 1);
  EXPECT_NEAR(fit.params.phi[0], 2.5, 1e-12);  // no stationarity imposed
  EXPECT_EQ(fit.params.theta.size(), 0);
  EXPECT_NEAR(fit.params.mu, 22.0 / 6.0, 1e-14);  // the mean, not the median 3.5
  EXPECT_EQ(model.mu, 3.5);
  EXPECT_EQ(&fit.model(), &model);
  EXPECT_EQ(fit.result.method, quorvex::estimation_method::hannan_rissanen);
  EXPECT_TRUE(fit.result.convergence);
  EXPECT_EQ(fit.result.final_cost, 0.0);
  EXPECT_EQ(fit.result.report, "");
  EXPECT_FALSE(fit.initial_params.has_value());
  EXPECT_FALSE(fit.initial_result.has_value());
}

TEST(HannanRissanen, WhiteNoiseGivesOnlyTheMean) {
  const quorvex::arma_fit fit = quorvex::hannan_rissanen(arma_model(vec({4, 1, 2, 9}), 0, 0));
  EXPECT_EQ(fit.params.phi.size(), 0);
  EXPECT_EQ(fit.params.theta.size(), 0);
  EXPECT_DOUBLE_EQ(fit.params.mu, 4.0);
}

// Few rows in the second regression. With none (n = 3 max(p, q) + 2) every
// coefficient is zero; with one row, only the first coefficient is solved,
// c_s / c_{s-1}, and the others stay zero.
TEST(HannanRissanen, ShortSecondRegression) {
  const vector y9 = vec({2.9, -1.0, 3.5, 0.5, 1.5, -2.0, 4.0, 1.0, -0.5});
  const struct { int p, q, n; } no_rows[] = {{2, 1, 8}, {0, 1, 5}, {1, 0, 5}, {3, 3, 11}};
  for (const auto& c : no_rows) {
    const vector y = vector::LinSpaced(c.n, 1.0, 2.0 * c.n).array().square();
    const quorvex::arma_fit fit = quorvex::hannan_rissanen(arma_model(y, c.p, c.q));
    EXPECT_EQ(fit.params.phi, vector::Zero(c.p)) << c.p << "," << c.q;
    EXPECT_EQ(fit.params.theta, vector::Zero(c.q)) << c.p << "," << c.q;
    EXPECT_NEAR(fit.params.mu, y.mean(), 1e-12);
  }

  // p = 1, q = 2 and p = 2, q = 1 with n = 9: m = 5, s = 3, one row at c_3.
  const double ratio = (y9[8] - y9.mean()) / (y9[7] - y9.mean());
  const quorvex::arma_fit ma_heavy = quorvex::hannan_rissanen(arma_model(y9, 1, 2));
  EXPECT_NEAR(ma_heavy.params.phi[0], ratio, 1e-12);
  EXPECT_EQ(ma_heavy.params.theta, vector::Zero(2));
  const quorvex::arma_fit ar_heavy = quorvex::hannan_rissanen(arma_model(y9, 2, 1));
  EXPECT_NEAR(ar_heavy.params.phi[0], ratio, 1e-12);
  EXPECT_EQ(ar_heavy.params.phi[1], 0.0);
  EXPECT_EQ(ar_heavy.params.theta, vector::Zero(1));
}

TEST(HannanRissanen, TooShortSeriesIsAnAllocationFailureThatSaysWhy) {
  const struct {
    int n, p, q;
    const char* message;
  } cases[] = {
      {5, 2, 1,
       "series of length 5 is too short for ARMA(2, 1): at least 8 observations are needed"},
      {1, 0, 0,
       "series of length 1 is too short for ARMA(0, 0): at least 2 observations are needed"},
      {4, 1, 0,
       "series of length 4 is too short for ARMA(1, 0): at least 5 observations are needed"},
      {3, 0, 4,
       "series of length 3 is too short for ARMA(0, 4): at least 14 observations are needed"},
  };
  for (const auto& c : cases) {
    const arma_model model(vector::LinSpaced(c.n, 1.0, c.n), c.p, c.q);
    try {
      quorvex::hannan_rissanen(model);
      ADD_FAILURE() << "no exception for n = " << c.n;
    } catch (const quorvex::series_too_short& error) {
      const std::bad_alloc& as_alloc = error;
      EXPECT_EQ(std::string(as_alloc.what()), c.message);
    }
  }
}

// A model whose fields were reassigned inconsistently is refused before any
// design is sized or read.
TEST(HannanRissanen, InconsistentModelsAreRejected) {
  const vector y = vector::LinSpaced(20, 0.0, 1.0).array().sin();
  const auto with = [&](auto change) {
    arma_model model(y, 1, 1);
    change(model);
    return model;
  };
  const arma_model cases[] = {
      with([](arma_model& m) { m.p = -1; }),
      with([](arma_model& m) { m.q = -2; }),
      with([](arma_model& m) { m.p = 3; }),  // r stays 1
      with([](arma_model& m) { m.n = 0; }),
      with([](arma_model& m) { m.n = 21; }),
      with([](arma_model& m) { m.y = vector::Ones(5); }),
  };
  for (const arma_model& model : cases) {
    EXPECT_THROW(quorvex::hannan_rissanen(model), std::invalid_argument)
        << "p " << model.p << " q " << model.q << " r " << model.r << " n " << model.n;
  }
}

// Reassigned n below the length of y: the designs read the first n values,
// the centring mean is taken over all of y.
TEST(HannanRissanen, ShorterNReadsTheFirstValues) {
  const vector y = quorvex::simulate(vec({0.4}), vec({0.3}), 1.0, 80, vector(), 50, 8);
  arma_model model(y, 1, 1);
  model.n = 60;
  const quorvex::arma_fit fit = quorvex::hannan_rissanen(model);
  // Every quantity, the mean included, comes from the first n values.
  const vector b = reference_coefficients(y.head(60), 60, 1, 1);
  EXPECT_NEAR(fit.params.phi[0], b[0], 1e-9);
  EXPECT_NEAR(fit.params.theta[0], b[1], 1e-9);
  EXPECT_NEAR(fit.params.mu, y.head(60).mean(), 1e-12);
}

// A constant series has all-zero designs. Singular designs are not detected:
// nothing is thrown and the fit still reads as converged, whatever the
// triangular solve makes of the zero diagonal.
TEST(HannanRissanen, SingularDesignIsNotAnError) {
  const arma_model model(vector::Constant(20, 3.0), 1, 1);
  const quorvex::arma_fit fit = quorvex::hannan_rissanen(model);
  EXPECT_TRUE(fit.result.convergence);
  EXPECT_EQ(fit.params.phi.size(), 1);
  EXPECT_EQ(fit.params.theta.size(), 1);
  EXPECT_EQ(fit.params.mu, 3.0);
}

}  // namespace

namespace {

// The Yule-Walker equations R phi = r solved directly (R the Toeplitz matrix
// of the sample autocorrelations r_0 .. r_{m-1}), against Durbin-Levinson.
TEST(YuleWalker, SolvesTheToeplitzEquations) {
  const vector y =
      quorvex::simulate(vec({0.5, 0.2, -0.1}), vec({0.4}), 1.0, 400, vector(0), 100, 11);
  const Eigen::VectorXd c = y.array() - y.mean();
  const int n = static_cast<int>(c.size());
  for (int m : {1, 2, 3, 5}) {
    Eigen::VectorXd r(m + 1);
    for (int k = 0; k <= m; ++k) r[k] = c.head(n - k).dot(c.tail(n - k)) / c.squaredNorm();
    Eigen::MatrixXd toeplitz(m, m);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) toeplitz(i, j) = r[std::abs(i - j)];
    const Eigen::VectorXd expected = toeplitz.ldlt().solve(r.tail(m));
    const Eigen::VectorXd got = quorvex::yule_walker(y, m);
    for (int j = 0; j < m; ++j) EXPECT_NEAR(got[j], expected[j], 1e-12) << "m = " << m;
  }
  // AR(1): the lag-1 autocorrelation; a constant or too short series: zeros.
  EXPECT_TRUE(quorvex::yule_walker(vec({2.0, 2.0, 2.0, 2.0}), 2).isZero());
  EXPECT_TRUE(quorvex::yule_walker(vec({1.0, 2.0}), 2).isZero());
  EXPECT_NEAR(quorvex::yule_walker(vec({1.0, 2.0, 4.0, 3.0}), 1)[0], 0.15, 1e-15);
}

}  // namespace
