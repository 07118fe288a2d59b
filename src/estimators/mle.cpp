// Gaussian maximum likelihood: the estimation frame from a Hannan-Rissanen
// start, minimising the exact likelihood criterion of the Kalman filter.
//
// The exact likelihood exists only where the AR part is stationary. When the
// Hannan-Rissanen coefficients are not (short or nearly integrated series),
// the solve starts instead from the same coefficients with every AR root
// pushed just outside the unit circle: phi_j -> phi_j lambda^j multiplies
// every root of 1 - phi_1 z - ... - phi_p z^p by 1 / lambda. The fit's
// initial values stay the Hannan-Rissanen estimate.
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <quorvex/estimators.hpp>
#include <quorvex/simulate.hpp>

#include "estimators/frame.hpp"
#include "estimators/mle_cost.hpp"
#include "estimators/road.hpp"
#include "kernels/polynomial_roots.hpp"

namespace quorvex {
namespace {

// Where the AR roots are pushed: modulus 1 / k_stationary_margin.
constexpr double k_stationary_margin = 0.99;

// phi with every root of its AR polynomial outside modulus 1 / 0.99, or phi
// itself when it is stationary (or its roots cannot be computed).
vector stationary_start(const vector& phi) {
  if (phi.size() == 0 || is_stationary(phi)) return phi;
  vector polynomial(phi.size() + 1);
  polynomial[0] = 1.0;
  polynomial.tail(phi.size()) = -phi;
  const std::optional<Eigen::VectorXcd> roots = polynomial_roots(polynomial);
  if (!roots || roots->size() == 0) return phi;
  double smallest = std::abs((*roots)[0]);
  for (Eigen::Index i = 1; i < roots->size(); ++i)
    smallest = std::min(smallest, std::abs((*roots)[i]));
  if (!(smallest > 0.0) || !std::isfinite(smallest)) return phi;
  // Roots scale by 1 / lambda: the smallest becomes 1 / k_stationary_margin.
  const double lambda = smallest * k_stationary_margin;
  vector out = phi;
  double power = 1.0;
  for (Eigen::Index j = 0; j < out.size(); ++j) {
    power *= lambda;
    out[j] *= power;
  }
  return out;
}

}  // namespace

arma_fit mle_along(const arma_model& model, const road& way) {
  const arma_params from(stationary_start(way.start.params.phi), way.start.params.theta,
                         way.start.params.mu);
  return solve_from(
      model, way.start, from,
      [](const arma_model& m, double) { return std::make_unique<estimators::mle::cost>(m); },
      estimation_method::mle, way.options, way.stop_requested, criterion_form::exp_per_observation,
      next_summary(way), way.standard);
}

arma_fit mle(const arma_model& model) { return mle_along(model, hannan_rissanen_road(model)); }

}  // namespace quorvex
