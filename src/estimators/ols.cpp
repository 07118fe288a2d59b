// Conditional least squares: the estimation frame from a Hannan-Rissanen
// start, minimising the sum of squared conditional residuals.
#include <memory>
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/ols_cost.hpp"
#include "estimators/road.hpp"

namespace quorvex {

arma_fit ols_along(const arma_model& model, const road& way) {
  return solve_from(
      model, way.start,
      [](const arma_model& m, double) { return std::make_unique<estimators::ols::cost>(m); },
      estimation_method::ols, way.options, way.stop_requested, criterion_form::as_is,
      next_summary(way), way.standard);
}

arma_fit ols(const arma_model& model) { return ols_along(model, hannan_rissanen_road(model)); }

}  // namespace quorvex
