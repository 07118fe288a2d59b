/*
 * Runs the refining solve for a cost function that is already built, starting from an earlier
 * fit's parameters.
 */
#include "estimators/mm_stage.hpp"

#include "estimators/frame.hpp"

namespace quorvex {

arma_fit mm_stage(const arma_model& model, const arma_fit& start,
                  ceres::DynamicCostFunction* cost_function,
                  const ceres::Solver::Options& options) {
  return solve_from(model, start, cost_function, estimation_method::mm, options);
}

}  // namespace quorvex
