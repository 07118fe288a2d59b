// Conditional least squares: the estimation frame from a Hannan-Rissanen
// start, minimising the sum of squared conditional residuals.
#include <memory>
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/ols_cost.hpp"

namespace quorvex {

arma_fit ols(const arma_model& model) {
  return estimate_from_hannan_rissanen(
      model, estimation_method::ols,
      [](const arma_model& m, double) { return std::make_unique<estimators::ols::cost>(m); });
}

}  // namespace quorvex
