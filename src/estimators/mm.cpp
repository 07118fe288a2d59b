// MM estimator: keep the S scale fixed and refine the S estimate by minimising
// the mean bounded loss rho_opt of the residuals at that scale. The bounded
// loss with tuning constant 1 at a high-breakdown scale gives a fit that is
// both robust and efficient under Gaussian innovations.
#include <quorvex/estimators.hpp>

#include <memory>

#include "estimators/frame.hpp"
#include "estimators/mm_cost.hpp"
#include "estimators/mm_stage.hpp"

namespace quorvex {

arma_fit mm(const arma_model& model) {
  const arma_fit s_fit = s(model);
  // Hold the functor until the cost function owns it, and the cost function
  // until mm_stage does, so an allocation failure in between leaks nothing.
  auto functor = std::make_unique<estimators::mm::cost>(model, s_fit.result.final_cost);
  std::unique_ptr<ceres::DynamicCostFunction> cost(autodiff_cost(functor.get()));
  functor.release();
  const ceres::Solver::Options options = solver_options();
  return mm_stage(model, arma_fit(s_fit), cost.release(), options);
}

}  // namespace quorvex
