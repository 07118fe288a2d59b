#include "fitting/admissible_region.hpp"

#include <Eigen/Core>
#include <cmath>

#include "kernels/polynomial_roots.hpp"

namespace quorvex {

// With w = 0.99 z the polynomial becomes sum_j d_j w^j, d_j = sign c_j / 0.99^j,
// and the roots beyond 1 / 0.99 in z are the roots beyond 1 in w. Degrees 1
// and 2 are tested in closed form (they are evaluated with every criterion
// value of the road's solves); from degree 3 the roots are computed.
bool roots_beyond_margin(const double* coefficients, int k, double sign) {
  if (k == 0) return true;
  Eigen::VectorXd d(k + 1);
  d[0] = 1.0;
  double power = 1.0;
  for (int j = 1; j <= k; ++j) {
    power /= k_root_margin;
    d[j] = sign * coefficients[j - 1] * power;
    if (!std::isfinite(d[j])) return false;
  }
  if (k == 1) return std::abs(d[1]) < 1.0;
  if (k == 2) {
    // 1 + d1 w + d2 w^2 has its roots outside the unit circle when the
    // reversed polynomial w^2 + d1 w + d2 has them inside: |d2| < 1 and
    // |d1| < 1 + d2 (the Schur-Cohn conditions of a quadratic).
    return std::abs(d[2]) < 1.0 && std::abs(d[1]) < 1.0 + d[2];
  }
  return roots_outside_unit_circle(d);
}

bool admissible(const double* phi, int p, const double* theta, int q) {
  return roots_beyond_margin(phi, p, -1.0) && roots_beyond_margin(theta, q, 1.0);
}

}  // namespace quorvex
