// The stationary region of an AR polynomial as an unconstrained space (Jones
// 1980, Monahan 1984), one body for double and for jet.
//
// Every stationary 1 - phi_1 z - ... - phi_p z^p (all roots outside the unit
// circle) has a unique sequence of partial autocorrelations r_1 .. r_p in
// (-1, 1), and every such sequence gives a stationary polynomial, through the
// Durbin-Levinson recursion
//   phi^(k)_k = r_k,   phi^(k)_j = phi^(k-1)_j - r_k phi^(k-1)_{k-j}  (j < k).
// With r_k = tanh(x_k) the whole of R^p maps onto the stationary region, so a
// solver that moves x freely never leaves it. The inverse runs the recursion
// backwards,
//   r_k = phi^(k)_k,   phi^(k-1)_j = (phi^(k)_j + r_k phi^(k)_{k-j}) / (1 - r_k^2),
// and exists exactly when every r_k lies in (-1, 1).
//
// The MA polynomial 1 + theta_1 z + ... + theta_q z^q is invertible when
// 1 - (-theta_1) z - ... - (-theta_q) z^q is stationary, so theta = -phi(x)
// maps R^q onto the invertible region.
//
// At x = 0 every coefficient is 0; near 0 the map is phi_1 ~ x_1 (p = 1).
#pragma once

#include <cmath>

#include "kernels/jet.hpp"

namespace quorvex {

// phi[0..p) from x[0..p). work holds at least p entries.
template <typename T>
void coefficients_from_partials(const T* x, int p, T* phi, T* work) {
  using std::tanh;
  for (int k = 0; k < p; ++k) {
    const T r = tanh(x[k]);
    for (int j = 0; j < k; ++j) work[j] = phi[j] - r * phi[k - 1 - j];
    for (int j = 0; j < k; ++j) phi[j] = work[j];
    phi[k] = r;
  }
}

// The partial autocorrelations r_k of phi[0..p) into r[0..p); phi is
// consumed (work space). Returns false when some |r_k| >= 1 or is not finite,
// i.e. when phi is not stationary.
inline bool partials_of_coefficients(double* phi, int p, double* r, double* work) {
  for (int k = p - 1; k >= 0; --k) {
    const double rk = phi[k];
    if (!(std::abs(rk) < 1.0)) return false;
    r[k] = rk;
    const double denominator = 1.0 - rk * rk;
    for (int j = 0; j < k; ++j) work[j] = (phi[j] + rk * phi[k - 1 - j]) / denominator;
    for (int j = 0; j < k; ++j) phi[j] = work[j];
  }
  return true;
}

}  // namespace quorvex
