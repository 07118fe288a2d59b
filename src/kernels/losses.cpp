#include "kernels/losses.hpp"

#include <cmath>

#include "kernels/rounded_cube.hpp"

namespace quorvex {

namespace {

template <typename V, typename F>
V map_entries(V x, F f) {
  for (Eigen::Index i = 0; i < x.size(); ++i) x[i] = f(x[i]);
  return x;
}

}  // namespace

Eigen::VectorXd rho_opt_s(Eigen::VectorXd x) {
  // The lambda picks the scalar overload by argument type; the bare overloaded name could not be
  // deduced as F.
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

// In three passes, the middle one the cubes (rounded_cube.hpp: pow's values
// at a fraction of its cost): the bases 1 - u^2, 0 beyond the tuning
// constant (a NaN included), so that 1 - 0^3 gives the loss's 1 there.
Eigen::VectorXd default_rho_fn::operator()(Eigen::VectorXd x) const {
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) <= k_default_rho_c) {
      const double u = x[i] / k_default_rho_c;
      x[i] = 1.0 - u * u;
    } else {
      x[i] = 0.0;
    }
  }
  cube_in_place(x.data(), static_cast<std::size_t>(x.size()));
  for (Eigen::Index i = 0; i < x.size(); ++i) x[i] = 1.0 - x[i];
  return x;
}

}  // namespace base

}  // namespace quorvex
