// Simulation of ARMA series and the stationarity / invertibility test.
#pragma once

#include <quorvex/errors.hpp>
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

// The largest number of AR coefficients, and of MA coefficients, that simulate
// accepts. Its stationarity and invertibility tests find the roots as the
// eigenvalues of a companion matrix of that size, whose cost grows with the
// cube of the order: about 0.06 s at 300, 0.4 s at 500, 3 s at 1000 and a
// minute at 2000 on the project's 2-core machine (bench/root_test_time.cpp).
constexpr Eigen::Index max_simulation_order = 300;

// One realisation of length n of the ARMA(p, q) process with location mu, after
// burn_in discarded values. Innovations are standard normal draws from a
// 64-bit Mersenne Twister seeded with `seed` sign-extended to 64 bits, or, for
// seed 0, with a fresh seed drawn from the system's entropy source, the clock
// and a call counter (successive and concurrent calls differ); or, for the
// returned part, the caller's e (length n), the burn-in then being drawn with
// seed + 1 (fresh when that is 0).
//
// Checks, in this order, before anything is allocated:
//  - phi with more than max_simulation_order coefficients, non-stationary phi,
//    theta with more than max_simulation_order coefficients, non-invertible
//    theta, negative burn_in, negative n, e of a length other than n:
//    std::invalid_argument;
//  - storage of 8 (2 (n + burn_in) + n) bytes (innovations, series, returned
//    copy) beyond the memory the machine can provide at the call (its
//    available memory, capped by the room left in its memory cgroup):
//    allocation_too_large (errors.hpp), a std::bad_alloc with a message.
vector simulate(const vector& phi, const vector& theta, double mu, int n, const vector& e,
                int burn_in, int seed);

}  // namespace quorvex
