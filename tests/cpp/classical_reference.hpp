// Shared pieces of the tests of the estimation frame, OLS and MLE: a seeded
// ARMA simulator with a hand-written normal generator (so the series are the
// same whatever the standard library), the conditional residuals written term
// by term, and a derivative check that runs a cost functor through the
// solver's autodiff cost function (the Jet path) and compares it with the
// double path and with central finite differences.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <quorvex/records.hpp>

#include "arma_series.hpp"
#include "estimators/frame.hpp"

namespace classical_test {

using Eigen::VectorXd;

// Standard normal draws by Box-Muller from the 64-bit Mersenne Twister, whose
// output sequence the C++ standard fixes.
class normal_source {
 public:
  explicit normal_source(std::uint64_t seed) : engine_(seed) {}
  double operator()() {
    const double u1 = (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53;
    const double u2 = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::mt19937_64 engine_;
};

// y_t - mu = sum phi_j (y_{t-j} - mu) + e_t + sum theta_j e_{t-j}, after a
// burn-in of 300 values.
inline VectorXd simulate_arma(const std::vector<double>& phi, const std::vector<double>& theta,
                              double mu, int n, std::uint64_t seed, double sd = 1.0) {
  normal_source normal(seed);
  return quorvex_test::arma_series(phi, theta, mu, n, 300, [&] { return sd * normal(); });
}

// Sum of squared conditional residuals over t = r .. n - 1, each residual
// e_t = y_t - mu - sum phi_j (y_{t-j} - mu) - sum theta_j e_{t-j}.
inline double conditional_sum_of_squares(const quorvex::arma_model& m, const VectorXd& phi,
                                         const VectorXd& theta, double mu) {
  std::vector<double> e(m.n, 0.0);
  double sum = 0.0;
  for (int t = m.r; t < m.n; ++t) {
    double v = m.y[t] - mu;
    for (int j = 0; j < m.p; ++j) v -= phi[j] * (m.y[t - 1 - j] - mu);
    for (int j = 0; j < m.q; ++j) v -= theta[j] * e[t - 1 - j];
    e[t] = v;
    sum += v * v;
  }
  return sum;
}

// (phi, theta, mu) flattened in block order.
struct point {
  std::vector<double> phi, theta;
  double mu;
};

// Evaluates `functor` (taken over) at x through DynamicAutoDiffCostFunction
// with the library's stride: once without Jacobians (the double path) and
// once with them (the Jet path, several passes when p + q + 1 > 4). Checks
// that both give the same value and that every partial derivative matches a
// central finite difference of the double path.
template <typename Functor>
void expect_jet_matches_double_and_differences(Functor* functor, const point& x,
                                               double value_rtol = 1e-11,
                                               double gradient_rtol = 1e-5) {
  const int p = static_cast<int>(x.phi.size()), q = static_cast<int>(x.theta.size());
  std::unique_ptr<ceres::DynamicCostFunction> cost(quorvex::autodiff_cost(std::unique_ptr<Functor>(functor)));
  cost->AddParameterBlock(p);
  cost->AddParameterBlock(q);
  cost->AddParameterBlock(1);
  cost->SetNumResiduals(1);

  std::vector<double> phi = x.phi, theta = x.theta;
  double mu = x.mu, ar_unused = 0.0, ma_unused = 0.0;
  double* blocks[3] = {p > 0 ? phi.data() : &ar_unused, q > 0 ? theta.data() : &ma_unused, &mu};
  const auto value_at = [&]() {
    double r = 0.0;
    EXPECT_TRUE(cost->Evaluate(blocks, &r, nullptr));
    return r;
  };

  const double value = value_at();
  std::vector<double> d_phi(p > 0 ? p : 1), d_theta(q > 0 ? q : 1), d_mu(1);
  double* jacobians[3] = {p > 0 ? d_phi.data() : nullptr, q > 0 ? d_theta.data() : nullptr,
                          d_mu.data()};
  double jet_value = 0.0;
  ASSERT_TRUE(cost->Evaluate(blocks, &jet_value, jacobians));
  ASSERT_TRUE(std::isfinite(value));
  EXPECT_NEAR(jet_value, value, value_rtol * std::max(1.0, std::abs(value)));

  const auto check = [&](double* param, double analytic, const std::string& name) {
    const double saved = *param;
    const double h = 1e-6 * std::max(1.0, std::abs(saved));
    *param = saved + h;
    const double up = value_at();
    *param = saved - h;
    const double down = value_at();
    *param = saved;
    const double numeric = (up - down) / (2.0 * h);
    EXPECT_NEAR(analytic, numeric, gradient_rtol * std::max(1.0, std::abs(numeric)))
        << "partial derivative with respect to " << name;
  };
  for (int j = 0; j < p; ++j) check(&phi[j], d_phi[j], "phi[" + std::to_string(j) + "]");
  for (int j = 0; j < q; ++j) check(&theta[j], d_theta[j], "theta[" + std::to_string(j) + "]");
  check(&mu, d_mu[0], "mu");
}

inline VectorXd to_vector(const std::vector<double>& v) {
  return Eigen::Map<const VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// The initial values of a fit from the frame are the Hannan-Rissanen start:
// its parameters, and its result (converged, cost 0, no report).
inline void expect_hannan_rissanen_start(const quorvex::arma_fit& fit,
                                         const quorvex::arma_fit& start) {
  ASSERT_TRUE(fit.initial_params.has_value());
  ASSERT_TRUE(fit.initial_result.has_value());
  EXPECT_EQ(fit.initial_params->phi, start.params.phi);
  EXPECT_EQ(fit.initial_params->theta, start.params.theta);
  EXPECT_EQ(fit.initial_params->mu, start.params.mu);
  EXPECT_EQ(fit.initial_result->method, quorvex::estimation_method::hannan_rissanen);
  EXPECT_TRUE(fit.initial_result->convergence);
  EXPECT_EQ(fit.initial_result->final_cost, 0.0);
  EXPECT_TRUE(fit.initial_result->report.empty());
}

// An estimator leaves the caller's model exactly as it was.
inline void expect_same_model(const quorvex::arma_model& after, const quorvex::arma_model& before) {
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.p, before.p);
  EXPECT_EQ(after.q, before.q);
  EXPECT_EQ(after.n, before.n);
  EXPECT_EQ(after.r, before.r);
  EXPECT_EQ(after.num_params, before.num_params);
  EXPECT_EQ(after.mu, before.mu);
  EXPECT_EQ(after.sigma, before.sigma);
}

}  // namespace classical_test
