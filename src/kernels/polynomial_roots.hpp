// Complex roots of a real polynomial, and the test that all of them lie
// strictly outside the unit circle (stationarity of an AR polynomial,
// invertibility of an MA polynomial).
#pragma once

#include <Eigen/Core>
#include <optional>

namespace quorvex {

// Roots of c_0 + c_1 z + ... + c_d z^d, coefficients in increasing powers.
// Trailing zero coefficients are dropped first, so the degree is that of the
// last non-zero coefficient; a non-zero constant has no roots. Degree 1 is
// solved directly (-c_0 / c_1, possibly infinite). From degree 2 the roots are
// the eigenvalues of the balanced companion matrix of the monic polynomial,
// exactly as Eigen's PolynomialSolver computes them, but without its polishing
// of near-real roots. Empty when the roots cannot all be computed: the zero
// polynomial, an infinite coefficient or monic coefficient (degree 2 or more),
// or an eigenvalue solve that fails to converge or meets a non-finite
// eigenvalue (as NaN coefficients make it do).
std::optional<Eigen::VectorXcd> polynomial_roots(const Eigen::VectorXd& coefficients);

// True when every root of the polynomial has modulus strictly greater than 1
// (vacuously for a non-zero constant); false at the first root of modulus 1 or
// less or NaN, and whenever the roots cannot all be computed.
bool roots_outside_unit_circle(const Eigen::VectorXd& coefficients);

}  // namespace quorvex
