// Gaussian maximum likelihood: the Kalman-filter criterion against a dense
// reference filter written with full matrices and against the covariance
// matrix form of the likelihood, its derivatives, the stationary start, and
// the estimator's fit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <quorvex/estimators.hpp>
#include <unsupported/Eigen/KroneckerProduct>
#include <vector>

#include "autocovariance_matrix.hpp"
#include "classical_reference.hpp"
#include "estimators/mle_cost.hpp"
#include "kernels/kalman_likelihood.hpp"

namespace {

using classical_test::point;
using classical_test::simulate_arma;
using classical_test::to_vector;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using quorvex::arma_model;
using quorvex::estimators::mle::cost;

// The filter exactly as its definition reads, with dense m x m matrices:
// T (first column phi, superdiagonal ones), R = (1, theta, 0...), Z = e_0,
// c = (mu (1 - sum phi), 0...), started from the stationary distribution of the
// state: a = (I - T)^{-1} c and vec P = (I - T (x) T)^{-1} vec(R R'), solved
// directly (the library sums the series by doubling); filter over the first n
// values of y.
double dense_criterion(const VectorXd& y, int n, const VectorXd& phi, const VectorXd& theta,
                       double mu) {
  const int p = static_cast<int>(phi.size()), q = static_cast<int>(theta.size());
  const int m = std::max(p, q + 1);
  MatrixXd tr = MatrixXd::Zero(m, m);
  for (int i = 0; i < p; ++i) tr(i, 0) = phi[i];
  for (int i = 0; i + 1 < m; ++i) tr(i, i + 1) = 1.0;
  VectorXd r = VectorXd::Zero(m), z = VectorXd::Zero(m), c = VectorXd::Zero(m);
  r[0] = 1.0;
  for (int j = 0; j < q; ++j) r[j + 1] = theta[j];
  z[0] = 1.0;
  c[0] = mu * (1.0 - phi.sum());
  VectorXd a = (MatrixXd::Identity(m, m) - tr).lu().solve(c);
  const MatrixXd kron = Eigen::kroneckerProduct(tr, tr);
  const MatrixXd rr = r * r.transpose();
  const VectorXd vec_p = (MatrixXd::Identity(m * m, m * m) - kron)
                             .lu()
                             .solve(Eigen::Map<const VectorXd>(rr.data(), m * m));
  MatrixXd cov = Eigen::Map<const MatrixXd>(vec_p.data(), m, m);

  double sum_e2 = 0.0, sum_log_f = 0.0;
  for (int t = 0; t < n; ++t) {
    a = c + tr * a;
    cov = tr * cov * tr.transpose() + r * r.transpose();
    const double f = z.dot(cov * z);
    const double v = y[t] - z.dot(a);
    const double e = v / std::sqrt(f);
    sum_e2 += e * e;
    sum_log_f += std::log(f);
    const VectorXd pz = cov * z;
    a = a + pz * v / f;
    const MatrixXd subtracted = (pz * z.transpose()) * cov;
    cov = cov - subtracted / f;
  }
  return n * std::log(sum_e2) + sum_log_f;
}

// The same criterion without any filter: with Gamma the covariance matrix of
// (y_0 .. y_{n-1}) for unit innovation variance (autocovariances from the
// psi weights of the MA(infinity) form), the prediction error decomposition
// gives sum e_t^2 = (y - mu)' Gamma^{-1} (y - mu) and sum log F_t = log det Gamma.
double covariance_matrix_criterion(const VectorXd& y, int n, const std::vector<double>& phi,
                                   const std::vector<double>& theta, double mu) {
  const MatrixXd gamma = quorvex_test::autocovariance_matrix(phi, theta, n);
  const VectorXd x = y.head(n).array() - mu;
  const Eigen::LLT<MatrixXd> chol(gamma);
  const double quadratic = x.dot(chol.solve(x));
  const MatrixXd lower = chol.matrixL();
  const double log_det = 2.0 * lower.diagonal().array().log().sum();
  return n * std::log(quadratic) + log_det;
}

double functor_value(const cost& functor, const point& x) {
  double ar_unused = 0.0, ma_unused = 0.0, mu = x.mu;
  const double* blocks[3] = {x.phi.empty() ? &ar_unused : x.phi.data(),
                             x.theta.empty() ? &ma_unused : x.theta.data(), &mu};
  double r = 0.0;
  if (!functor(blocks, &r)) return std::nan("");
  return r;
}

struct order_case {
  point truth;
  point at;  // where the criterion and its derivatives are evaluated
};

// Orders covering every shape of the state: m = q + 1 > p, m = p > q + 1
// (R with structural zeros), m = p = q + 1, pure AR, pure MA, white noise.
const std::vector<order_case> k_orders = {
    {{{0.6}, {0.3}, 2.0}, {{0.55}, {0.35}, 1.9}},
    {{{0.5, -0.3}, {0.4, 0.2}, -1.0}, {{0.45, -0.25}, {0.35, 0.25}, -0.9}},
    {{{0.4, 0.2, -0.2}, {0.3}, 0.5}, {{0.35, 0.15, -0.1}, {0.25}, 0.4}},
    {{{0.7, -0.2}, {0.5}, 3.0}, {{0.6, -0.1}, {0.4}, 3.1}},
    {{{0.5, 0.2}, {}, 1.0}, {{0.4, 0.3}, {}, 1.1}},
    {{{}, {0.6, -0.3, 0.2}, 0.0}, {{}, {0.5, -0.2, 0.1}, 0.2}},
    {{{}, {}, 5.0}, {{}, {}, 4.8}},
};

TEST(MleCriterion, StructuredFilterAgreesWithDenseFilter) {
  std::uint64_t seed = 11;
  for (const auto& c : k_orders) {
    const VectorXd y = simulate_arma(c.truth.phi, c.truth.theta, c.truth.mu, 150, seed++);
    const arma_model model(y, static_cast<int>(c.truth.phi.size()),
                           static_cast<int>(c.truth.theta.size()));
    const cost functor(model);
    const double expected =
        dense_criterion(y, model.n, to_vector(c.at.phi), to_vector(c.at.theta), c.at.mu);
    EXPECT_NEAR(functor_value(functor, c.at), expected, 1e-11 * std::abs(expected))
        << "p = " << model.p << ", q = " << model.q;
  }
}

TEST(MleCriterion, JetPathMatchesDoublePathAndFiniteDifferences) {
  std::uint64_t seed = 21;
  for (const auto& c : k_orders) {
    const VectorXd y = simulate_arma(c.truth.phi, c.truth.theta, c.truth.mu, 200, seed++);
    const arma_model model(y, static_cast<int>(c.truth.phi.size()),
                           static_cast<int>(c.truth.theta.size()));
    SCOPED_TRACE("p = " + std::to_string(model.p) + ", q = " + std::to_string(model.q));
    classical_test::expect_jet_matches_double_and_differences(std::make_unique<cost>(model), c.at);
  }
}

TEST(MleCriterion, WhiteNoiseCriterionIsNLogSumOfSquares) {
  // m = 1: every step predicts a = mu with P = 0 * P * 0 + 1 = 1, so F_t = 1,
  // e_t = y_t - mu and the criterion is n log sum (y_t - mu)^2.
  VectorXd y(6);
  y << 1.0, 3.0, -2.0, 0.5, 4.0, 2.5;
  const arma_model model(y, 0, 0);
  const cost functor(model);
  EXPECT_EQ(functor.state_dim, 1);
  const double mu = 1.25;
  double sum = 0.0;
  for (int t = 0; t < 6; ++t) sum += (y[t] - mu) * (y[t] - mu);
  EXPECT_NEAR(functor_value(functor, {{}, {}, mu}), 6.0 * std::log(sum), 1e-12);
}

TEST(MleCriterion, StateDimensionIsMaxOfPAndQPlusOne) {
  const VectorXd y = simulate_arma({}, {}, 0.0, 40, 3);
  struct dims {
    int p, q, m;
  };
  for (const dims d : {dims{0, 0, 1}, dims{1, 0, 1}, dims{0, 1, 2}, dims{1, 1, 2}, dims{2, 1, 2},
                       dims{3, 1, 3}, dims{1, 3, 4}, dims{4, 0, 4}}) {
    EXPECT_EQ(cost(arma_model(y, d.p, d.q)).state_dim, d.m) << "p = " << d.p << ", q = " << d.q;
  }
}

TEST(MleCriterion, EqualsTheCovarianceMatrixFormOfTheLikelihood) {
  struct likelihood_case {
    point at;
    int n;
  };
  const std::vector<likelihood_case> cases = {
      {{{0.6}, {0.3}, 2.0}, 60}, {{{0.5, -0.3}, {0.4, 0.2}, -1.0}, 50}, {{{0.95}, {}, 0.5}, 40},
      {{{}, {-0.9}, 3.0}, 45},   {{{0.4, 0.2, -0.2}, {0.3}, 0.0}, 70},
  };
  std::uint64_t seed = 71;
  for (const auto& c : cases) {
    const VectorXd y = simulate_arma(c.at.phi, c.at.theta, c.at.mu, c.n, seed++);
    const arma_model model(y, static_cast<int>(c.at.phi.size()),
                           static_cast<int>(c.at.theta.size()));
    const double expected = covariance_matrix_criterion(y, model.n, c.at.phi, c.at.theta, c.at.mu);
    EXPECT_NEAR(functor_value(cost(model), c.at), expected, 1e-9 * std::abs(expected))
        << "p = " << model.p << ", q = " << model.q;
  }
}

TEST(MleCriterion, StationaryStartCovarianceByHand) {
  // AR(1): P* = 1 / (1 - phi^2). MA(1) (m = 2): the state is (y_t, theta e_t),
  // P* = [[1 + theta^2, theta], [theta, theta^2]].
  quorvex::mat_t<double> cov;
  const double phi = 0.8, theta = -0.6;
  ASSERT_TRUE(quorvex::stationary_state_covariance(&phi, 1, &theta, 0, 1, cov));
  EXPECT_NEAR(cov(0, 0), 1.0 / (1.0 - phi * phi), 1e-14);
  ASSERT_TRUE(quorvex::stationary_state_covariance(&phi, 0, &theta, 1, 2, cov));
  const MatrixXd expected =
      (MatrixXd(2, 2) << 1.0 + theta * theta, theta, theta, theta * theta).finished();
  EXPECT_LT((cov - expected).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(MleCriterion, NonStationaryPointsAreOutsideTheDomain) {
  // On or beyond the unit circle the stationary covariance does not exist,
  // and the functor reports the point as not computable; near the boundary
  // from inside it is finite and grows.
  const VectorXd y = simulate_arma({0.5}, {}, 0.0, 200, 9);
  const cost functor(arma_model(y, 1, 0));
  for (const double phi : {1.0, -1.0, 1.2, 1e200}) {
    EXPECT_TRUE(std::isnan(functor_value(functor, {{phi}, {}, 0.0}))) << phi;
  }
  const cost ar2(arma_model(y, 2, 0));
  EXPECT_TRUE(std::isnan(functor_value(ar2, {{0.5, 0.6}, {}, 0.0})));  // a root at 0.94
  EXPECT_TRUE(std::isfinite(functor_value(ar2, {{0.5, 0.3}, {}, 0.0})));
  EXPECT_GT(functor_value(functor, {{0.99999}, {}, 0.0}),
            functor_value(functor, {{0.99}, {}, 0.0}));
}

TEST(MleCriterion, OnlyTheFirstNValuesEnter) {
  // y replaced by a longer series after construction: the filter reads only
  // the first n values, and no data-only quantity comes from the rest.
  const VectorXd longer = simulate_arma({0.5}, {0.4}, 1.0, 120, 5);
  arma_model model(longer.head(80), 1, 1);
  model.y = longer;
  const cost functor(model);
  const point x{{0.45}, {0.3}, 0.9};
  const double expected = dense_criterion(longer, 80, to_vector(x.phi), to_vector(x.theta), x.mu);
  EXPECT_NEAR(functor_value(functor, x), expected, 1e-11 * std::abs(expected));
}

TEST(MleFit, FinalCostIsTheCriterionAtTheEstimateAndStartIsHannanRissanen) {
  const VectorXd y = simulate_arma({0.6}, {0.3}, 2.0, 1500, 31);
  const arma_model model(y, 1, 1);
  const arma_model before = model;
  const quorvex::arma_fit fit = quorvex::mle(model);
  const quorvex::arma_fit start = quorvex::hannan_rissanen(model);

  EXPECT_EQ(&fit.model(), &model);
  EXPECT_EQ(fit.result.method, quorvex::estimation_method::mle);
  const double expected =
      dense_criterion(y, model.n, fit.params.phi, fit.params.theta, fit.params.mu);
  EXPECT_NEAR(fit.result.final_cost, expected, 1e-10 * std::abs(expected));
  EXPECT_NE(fit.result.report.find("Solver Summary"), std::string::npos);

  classical_test::expect_hannan_rissanen_start(fit, start);

  // On 1500 observations the standard errors are about 0.03 for phi and
  // theta and 0.07 for mu; allow about four of them.
  EXPECT_NEAR(fit.params.phi[0], 0.6, 0.1);
  EXPECT_NEAR(fit.params.theta[0], 0.3, 0.1);
  EXPECT_NEAR(fit.params.mu, 2.0, 0.3);
  // The criterion does not increase from the start.
  EXPECT_LE(fit.result.final_cost,
            dense_criterion(y, model.n, start.params.phi, start.params.theta, start.params.mu));

  classical_test::expect_same_model(model, before);
}

TEST(MleFit, EmptyOrdersFitOnThePlaceholderBlocks) {
  const VectorXd y = simulate_arma({}, {}, 3.0, 300, 41);
  for (const auto& [p, q] : std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {2, 0}}) {
    const arma_model model(y, p, q);
    const quorvex::arma_fit fit = quorvex::mle(model);
    EXPECT_EQ(fit.params.phi.size(), p);
    EXPECT_EQ(fit.params.theta.size(), q);
    const double expected =
        dense_criterion(y, model.n, fit.params.phi, fit.params.theta, fit.params.mu);
    EXPECT_NEAR(fit.result.final_cost, expected, 1e-10 * std::abs(expected));
  }
}

}  // namespace
