// The region the robust road keeps its parameters in: a margin inside the
// stationary and invertible region.
//
// (phi, theta) is admissible when every root of the AR polynomial
// 1 - phi_1 z - ... - phi_p z^p and every root of the MA polynomial
// 1 + theta_1 z + ... + theta_q z^q has modulus greater than 1 / 0.99. For one
// coefficient that is |phi_1| < 0.99 (|theta_1| < 0.99). The margin keeps the
// MA(infinity) weights of the innovation scale and the inverse weights of the
// residual recursions summable with room to spare, so the criteria stay
// smooth and finite over the whole region; NaN coefficients are never
// admissible.
#pragma once

namespace quorvex {

constexpr double k_root_margin = 0.99;

// Every root of 1 + sum_{j=1..k} sign * c_j z^j has modulus > 1 / 0.99 (sign
// -1 for an AR polynomial, +1 for an MA polynomial). k = 0 is admissible.
bool roots_beyond_margin(const double* coefficients, int k, double sign);

bool admissible(const double* phi, int p, const double* theta, int q);

}  // namespace quorvex
