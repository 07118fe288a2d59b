// Roots of a real polynomial, and the test that all of them lie outside the
// unit circle.
//
// The roots are the eigenvalues of the companion matrix of the monic
// polynomial. This is the computation of Eigen's PolynomialSolver (companion
// matrix, Parlett-Reinsch balancing, real EigenSolver), done here step by step
// for two reasons PolynomialSolver does not let us see:
//  - EigenSolver can fail (no convergence of the Schur iteration, or a
//    non-finite eigenvalue). Its eigenvalue vector then has the full length but
//    holds values that were never computed, and PolynomialSolver neither
//    reports the failure nor avoids reading them. Here the solver's info() is
//    checked before any root is read.
//  - Balancing can loop forever on an infinite matrix entry in some Eigen
//    versions (3.3), and an infinite monic coefficient is exactly what an
//    infinite input, or a leading coefficient so small that dividing by it
//    overflows, produces. Such a polynomial is refused before balancing.
#include "kernels/polynomial_roots.hpp"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <complex>
#include <unsupported/Eigen/Polynomials>

namespace quorvex {

std::optional<Eigen::VectorXcd> polynomial_roots(const Eigen::VectorXd& coefficients) {
  // A zero leading coefficient would make the monic polynomial infinite: the
  // degree is that of the last non-zero coefficient.
  Eigen::Index degree = coefficients.size() - 1;
  while (degree >= 0 && coefficients[degree] == 0.0) --degree;
  if (degree < 0) return std::nullopt;  // the zero polynomial vanishes everywhere
  if (degree == 0) return Eigen::VectorXcd();

  const Eigen::VectorXd poly = coefficients.head(degree + 1);
  if (degree == 1) {
    Eigen::VectorXcd roots(1);
    roots[0] = std::complex<double>(-poly[0] / poly[1], 0.0);
    return roots;
  }

  // A non-finite coefficient has no finite companion matrix (an infinite
  // leading one would even collapse every root to 0), and a NaN one would make
  // the eigenvalue iteration run to its limit before it reports failure, which
  // takes seconds at high degree: both are refused before any eigenvalue work.
  const Eigen::VectorXd monic = -poly.head(degree) / poly[degree];
  for (Eigen::Index k = 0; k <= degree; ++k) {
    if (!std::isfinite(poly[k]) || (k < degree && !std::isfinite(monic[k]))) return std::nullopt;
  }
  Eigen::internal::companion<double, Eigen::Dynamic> companion(poly);
  companion.balance();
  const Eigen::EigenSolver<Eigen::MatrixXd> solver(companion.denseMatrix(), false);
  if (solver.info() != Eigen::Success) return std::nullopt;
  const Eigen::VectorXcd& roots = solver.eigenvalues();
  if (roots.size() != degree) return std::nullopt;
  for (Eigen::Index k = 0; k < degree; ++k) {
    if (!std::isfinite(roots[k].real()) || !std::isfinite(roots[k].imag())) return std::nullopt;
  }
  return roots;
}

bool roots_outside_unit_circle(const Eigen::VectorXd& coefficients) {
  const std::optional<Eigen::VectorXcd> roots = polynomial_roots(coefficients);
  if (!roots) return false;
  for (Eigen::Index k = 0; k < roots->size(); ++k) {
    // Written so that a NaN modulus fails as well.
    if (!(std::abs((*roots)[k]) > 1.0)) return false;
  }
  return true;
}

}  // namespace quorvex
