// Filtered tau estimator: minimises the tau criterion of the prediction errors
// of the robust filter (see ftau_cost.hpp) from Hannan-Rissanen starting values.
#include <memory>
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/ftau_cost.hpp"
#include "estimators/road.hpp"

namespace quorvex {

namespace {

arma_fit ftau_along(const arma_model& model, const road& way) {
  return solve_from(
      model, way.start,
      [](const arma_model& m, double) { return std::make_unique<estimators::ftau::cost>(m); },
      estimation_method::ftau, way.options, way.stop_requested, criterion_form::exp_per_observation,
      next_summary(way), way.standard);
}

}  // namespace

arma_fit ftau(const arma_model& model) { return ftau_along(model, hannan_rissanen_road(model)); }

}  // namespace quorvex
