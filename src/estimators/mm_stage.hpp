// The second, refining stage of the MM-type estimators: minimise the objective
// of a given cost function from the parameters of an earlier fit (the S fit
// for mm; inside bip_mm, the S fit again, at a scale bip_mm chooses).
#pragma once

#include <ceres/ceres.h>
#include <ceres/dynamic_autodiff_cost_function.h>

#include <quorvex/records.hpp>

namespace quorvex {

// Solves from start.params with `cost_function` (heap-allocated, no parameter
// blocks yet; mm_stage takes ownership and releases it before returning).
// The fit reports the method mm whatever the functor, its final_cost is the
// cost function's residual at the solution, and its initial values are a copy
// of start's params and result.
arma_fit mm_stage(const arma_model& model, const arma_fit& start,
                  ceres::DynamicCostFunction* cost_function,
                  const ceres::Solver::Options& options);

}  // namespace quorvex
