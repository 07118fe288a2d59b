// S estimator: the parameters that minimise a robust scale of the conditional
// residuals (see s_cost.hpp), started from Hannan-Rissanen. final_cost is the
// S scale itself.
#include <memory>
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/road.hpp"
#include "estimators/s_cost.hpp"

namespace quorvex {

arma_fit s_along(const arma_model& model, const road& way) {
  return solve_from(
      model, way.start,
      [](const arma_model& m, double) { return std::make_unique<estimators::s::cost>(m); },
      estimation_method::s, way.options, way.stop_requested, criterion_form::as_is,
      next_summary(way), way.standard);
}

arma_fit s(const arma_model& model) { return s_along(model, hannan_rissanen_road(model)); }

}  // namespace quorvex
