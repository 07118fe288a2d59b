// Simulation of ARMA series and the stationarity / invertibility test.
#pragma once

#include <quorvex/records.hpp>

namespace quorvex {

// True when phi is empty or every root of 1 - phi_1 z - ... - phi_p z^p lies
// strictly outside the unit circle. Trailing zero coefficients are dropped
// first. Degree 1 is solved directly (phi = [0] has an infinite root and
// passes; a NaN root fails); from degree 2 on, a failed or incomplete
// eigenvalue computation or a non-finite root fails.
bool is_stationary(const vector& phi);
// The same test for 1 + theta_1 z + ... + theta_q z^q.
bool is_invertible(const vector& theta);

// One realisation of length n of the ARMA(p, q) process with location mu, after
// burn_in discarded values. Innovations are standard normal draws from a
// 64-bit Mersenne Twister seeded with `seed` (0: the clock), or, for the
// returned part, the caller's e (length n). Throws std::invalid_argument for
// non-stationary phi, non-invertible theta, a wrong-length e or a negative
// burn_in, and std::bad_alloc for a negative length.
vector simulate(const vector& phi, const vector& theta, double mu, int n,
                const vector& e, int burn_in, int seed);

}  // namespace quorvex
