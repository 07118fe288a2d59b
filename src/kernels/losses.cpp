#include "kernels/losses.hpp"

#include <cmath>

namespace quorvex {

namespace {

template <typename V, typename F>
V map_entries(V x, F f) {
  for (Eigen::Index i = 0; i < x.size(); ++i) x[i] = f(x[i]);
  return x;
}

}  // namespace

Eigen::VectorXd rho_opt_s(Eigen::VectorXd x) {
  return map_entries(std::move(x), [](double v) { return rho_opt_s(v); });
}
Eigen::Matrix<jet, Eigen::Dynamic, 1> rho_opt_s(Eigen::Matrix<jet, Eigen::Dynamic, 1> x) {
  return map_entries(std::move(x), [](const jet& v) { return rho_opt_s(v); });
}
Eigen::VectorXd rho_bisquare(Eigen::VectorXd x) {
  return map_entries(std::move(x), [](double v) { return rho_bisquare(v); });
}
Eigen::Matrix<jet, Eigen::Dynamic, 1> rho_bisquare(Eigen::Matrix<jet, Eigen::Dynamic, 1> x) {
  return map_entries(std::move(x), [](const jet& v) { return rho_bisquare(v); });
}

namespace base {

Eigen::VectorXd default_rho_fn::operator()(Eigen::VectorXd x) const {
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) <= k_default_rho_c) {
      const double u = x[i] / k_default_rho_c;
      x[i] = 1.0 - std::pow(1.0 - u * u, 3);
    } else {
      x[i] = 1.0;
    }
  }
  return x;
}

}  // namespace base

}  // namespace quorvex
