// The Kalman filter of kernels/kalman_filter.hpp with gaps, through every
// Gaussian user of it (the likelihood, its innovations, the steady-state
// shortcut and the cleaning filter at a scale where its psi is the identity),
// against the covariance matrix of the observed values, without any filter:
// with Gamma the autocovariance matrix of (y_0 .. y_{n-1}) at unit innovation
// variance and O the observed times before t, the one-step prediction of y_t
// is mu + Gamma_{t,O} Gamma_{O,O}^{-1} (y_O - mu) and its variance
// Gamma_{t,t} - Gamma_{t,O} Gamma_{O,O}^{-1} Gamma_{O,t}, whether y_t is
// observed or a gap; the criterion sums the observed steps only.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

#include "arma_series.hpp"
#include "autocovariance_matrix.hpp"
#include "kernels/cleaning_filter.hpp"
#include "kernels/kalman_innovations.hpp"
#include "kernels/kalman_likelihood.hpp"
#include "kernels/steady_state_innovations.hpp"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

struct prediction {
  double mean, variance;
};

// The prediction of y_t from the observed values before it.
prediction predict_from_observed(const MatrixXd& gamma, const VectorXd& y, double mu, int t) {
  std::vector<int> seen;
  for (int s = 0; s < t; ++s)
    if (!std::isnan(y[s])) seen.push_back(s);
  const int k = static_cast<int>(seen.size());
  if (k == 0) return {mu, gamma(t, t)};
  MatrixXd g_oo(k, k);
  VectorXd g_to(k), x(k);
  for (int i = 0; i < k; ++i) {
    g_to[i] = gamma(t, seen[i]);
    x[i] = y[seen[i]] - mu;
    for (int j = 0; j < k; ++j) g_oo(i, j) = gamma(seen[i], seen[j]);
  }
  const Eigen::LLT<MatrixXd> chol(g_oo);
  return {mu + g_to.dot(chol.solve(x)), gamma(t, t) - g_to.dot(chol.solve(g_to))};
}

struct gap_case {
  std::vector<double> phi, theta;
  double mu;
  int n;
  std::vector<int> gaps;
};

// Gaps of one value and of a block, at the start (before any observation the
// prediction is the stationary one) and at the end (the last state is then a
// prediction); an MA part near the unit circle, whose covariance settles
// slowly, and a state with structural zeros in g (p > q + 1).
const std::vector<gap_case> k_cases = {
    {{0.5, -0.3}, {0.4, 0.2}, 1.0, 60, {0, 10, 25, 26, 27, 59}},
    {{}, {0.8}, -2.0, 50, {0, 1, 2, 30}},
    {{0.3}, {-0.95}, 0.5, 50, {10, 11, 40, 41}},
    {{0.6, 0.2, -0.1}, {}, 3.0, 45, {5, 20, 21, 44}},
};

TEST(KalmanFilter, GapsAgainstTheCovarianceMatrixOfTheObservedValues) {
  std::uint64_t seed = 31;
  for (const gap_case& c : k_cases) {
    SCOPED_TRACE("p = " + std::to_string(c.phi.size()) + ", q = " + std::to_string(c.theta.size()));
    VectorXd y = quorvex_test::simulate_arma(c.phi, c.theta, c.mu, c.n, seed++);
    for (int t : c.gaps) y[t] = std::nan("");
    const int p = static_cast<int>(c.phi.size()), q = static_cast<int>(c.theta.size());
    const int m = std::max(p, q + 1);
    const MatrixXd gamma = quorvex_test::autocovariance_matrix(c.phi, c.theta, c.n);

    quorvex::kalman_innovations_path gaussian;
    quorvex::cleaning_filter_path cleaning;
    ASSERT_TRUE(quorvex::kalman_innovations(y.data(), c.n, c.phi.data(), p, c.theta.data(), q, c.mu,
                                            m, gaussian));
    // At sigma = 1e8 every standardised error is inside the identity part of psi_opt.
    ASSERT_TRUE(quorvex::cleaning_filter(y.data(), c.n, c.phi.data(), p, c.theta.data(), q, c.mu, m,
                                         1e8, cleaning));
    double sum_e2 = 0.0, sum_log_f = 0.0;
    int observed = 0;
    for (int t = 0; t < c.n; ++t) {
      const prediction expected = predict_from_observed(gamma, y, c.mu, t);
      const double tol = 1e-9 * std::max(1.0, std::abs(expected.mean));
      EXPECT_NEAR(gaussian.predicted[t], expected.mean, tol) << "t = " << t;
      EXPECT_NEAR(gaussian.f[t], expected.variance, 1e-9 * expected.variance) << "t = " << t;
      EXPECT_NEAR(cleaning.f[t], expected.variance, 1e-9 * expected.variance) << "t = " << t;
      if (std::isnan(y[t])) {
        EXPECT_TRUE(std::isnan(gaussian.v[t]) && std::isnan(cleaning.v[t])) << "t = " << t;
        EXPECT_NEAR(cleaning.level[t], expected.mean, tol) << "t = " << t;
        continue;
      }
      EXPECT_NEAR(gaussian.v[t], y[t] - expected.mean, tol) << "t = " << t;
      EXPECT_NEAR(cleaning.v[t], y[t] - expected.mean, tol) << "t = " << t;
      EXPECT_NEAR(cleaning.level[t], y[t], tol) << "t = " << t;
      sum_e2 += (y[t] - expected.mean) * (y[t] - expected.mean) / expected.variance;
      sum_log_f += std::log(expected.variance);
      ++observed;
    }
    // The last filtered level: the value itself, or its prediction after a gap.
    const prediction last = predict_from_observed(gamma, y, c.mu, c.n - 1);
    const bool last_missing = std::isnan(y[c.n - 1]);
    const double last_level = last_missing ? last.mean : y[c.n - 1];
    EXPECT_NEAR(gaussian.state[0], last_level, 1e-9 * std::max(1.0, std::abs(last_level)));
    EXPECT_NEAR(gaussian.state_covariance(0, 0), last_missing ? last.variance : 0.0, 1e-9);

    const double expected = observed * std::log(sum_e2) + sum_log_f;
    double exact = 0.0;
    ASSERT_TRUE(quorvex::kalman_criterion(y.data(), c.n, c.phi.data(), p, c.theta.data(), q, c.mu,
                                          m, exact));
    EXPECT_NEAR(exact, expected, 1e-9 * std::abs(expected));
    std::vector<double> e(c.n);
    double steady_log_f = 0.0;
    quorvex::kalman_workspace<double> ws;
    ASSERT_TRUE(quorvex::steady_state_innovations(y.data(), c.n, c.phi.data(), p, c.theta.data(), q,
                                                  c.mu, m, e.data(), steady_log_f, ws));
    double steady_e2 = 0.0;
    for (double v : e) steady_e2 += v * v;
    EXPECT_NEAR(observed * std::log(steady_e2) + steady_log_f, expected, 1e-9 * std::abs(expected));
  }
}

}  // namespace

// The innovations' filter freezes its covariance once steady: over a long
// series, and after a gap that unfreezes it, its outputs are those of the
// cleaning filter at a scale where every update is the Gaussian one, which
// runs the full recursion at every step, to the rounding of the last change
// of the covariance.
TEST(KalmanFilter, FrozenInnovationsEqualTheFullRecursion) {
  struct frozen_case {
    std::vector<double> phi, theta;
  };
  const std::vector<frozen_case> cases = {
      {{0.6}, {0.3}}, {{0.5, -0.3}, {0.4, 0.2}}, {{}, {0.7}}, {{0.9}, {}}};
  const int n = 1500;
  std::uint64_t seed = 71;
  for (const frozen_case& c : cases) {
    SCOPED_TRACE("p = " + std::to_string(c.phi.size()) + ", q = " + std::to_string(c.theta.size()));
    VectorXd y = quorvex_test::simulate_arma(c.phi, c.theta, 1.0, n, seed++);
    for (int t : {700, 701, 1200}) y[t] = std::nan("");
    const int p = static_cast<int>(c.phi.size()), q = static_cast<int>(c.theta.size());
    const int m = std::max(p, q + 1);
    quorvex::kalman_innovations_path gaussian;
    quorvex::cleaning_filter_path full;
    ASSERT_TRUE(quorvex::kalman_innovations(y.data(), n, c.phi.data(), p, c.theta.data(), q, 1.0, m,
                                            gaussian));
    ASSERT_TRUE(quorvex::cleaning_filter(y.data(), n, c.phi.data(), p, c.theta.data(), q, 1.0, m,
                                         1e8, full));
    for (int t = 0; t < n; ++t) {
      EXPECT_NEAR(gaussian.f[t], full.f[t], 1e-13 * full.f[t]) << "t = " << t;
      if (std::isnan(y[t])) {
        EXPECT_TRUE(std::isnan(gaussian.v[t])) << "t = " << t;
        continue;
      }
      EXPECT_NEAR(gaussian.v[t], full.v[t], 1e-12 * std::max(1.0, std::abs(full.v[t])))
          << "t = " << t;
    }
    for (int i = 0; i < m; ++i) {
      EXPECT_NEAR(gaussian.state[i], full.state[i], 1e-12 * std::max(1.0, std::abs(full.state[i])));
      for (int j = 0; j < m; ++j) {
        EXPECT_NEAR(gaussian.state_covariance(i, j), full.state_covariance(i, j), 1e-13);
      }
    }
  }
}
