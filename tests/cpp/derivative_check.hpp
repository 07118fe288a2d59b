// The one derivative check of the C++ tests: a cost functor is run through the
// solver's automatic-differentiation cost function with the library's jet
// stride, once without Jacobians (the double path) and once with them (the jet
// path, several passes when p + q + 1 exceeds the stride). The two values must
// agree, and every partial derivative must match a central finite difference
// of the double path.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "estimators/frame.hpp"

namespace quorvex_test {

// (phi, theta, mu) flattened in block order.
struct point {
  std::vector<double> phi, theta;
  double mu;
};

inline Eigen::VectorXd to_vector(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

template <typename Functor>
void expect_jet_matches_double_and_differences(std::unique_ptr<Functor> functor, const point& x,
                                               double value_rtol = 1e-11,
                                               double gradient_rtol = 1e-5) {
  const int p = static_cast<int>(x.phi.size()), q = static_cast<int>(x.theta.size());
  std::unique_ptr<ceres::DynamicCostFunction> cost(quorvex::autodiff_cost(std::move(functor)));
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

}  // namespace quorvex_test
