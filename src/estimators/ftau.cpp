// Filtered tau estimator: minimises the tau criterion of the prediction errors
// of the robust filter (see ftau_cost.hpp) from Hannan-Rissanen starting values.
#include <memory>
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/ftau_cost.hpp"

namespace quorvex {

arma_fit ftau(const arma_model& model) {
  return estimate_from_hannan_rissanen(
      model, estimation_method::ftau,
      [](const arma_model& m, double) { return std::make_unique<estimators::ftau::cost>(m); },
      criterion_form::exp_per_observation);
}

}  // namespace quorvex
