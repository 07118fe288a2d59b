// Stationarity and invertibility: a process is stationary when its AR
// polynomial 1 - phi_1 z - ... - phi_p z^p has no root in the closed unit
// disc, and invertible when the same holds for its MA polynomial
// 1 + theta_1 z + ... + theta_q z^q.
#include <quorvex/simulate.hpp>

#include "kernels/polynomial_roots.hpp"

namespace quorvex {

bool is_stationary(const vector& phi) {
  if (phi.size() == 0) return true;
  vector poly(phi.size() + 1);
  poly[0] = 1.0;
  poly.tail(phi.size()) = -phi;
  return roots_outside_unit_circle(poly);
}

bool is_invertible(const vector& theta) {
  if (theta.size() == 0) return true;
  vector poly(theta.size() + 1);
  poly[0] = 1.0;
  poly.tail(theta.size()) = theta;
  return roots_outside_unit_circle(poly);
}

}  // namespace quorvex
