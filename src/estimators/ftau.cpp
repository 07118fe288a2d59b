// Filtered tau estimator: minimises the tau criterion of the prediction errors
// of the robust filter (see ftau_cost.hpp) from Hannan-Rissanen starting values.
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/ftau_cost.hpp"

namespace quorvex {

arma_fit ftau(const arma_model& model) {
  return estimate_from_hannan_rissanen(model, estimation_method::ftau, [&] {
    return new estimators::ftau::cost(model);
  });
}

}  // namespace quorvex
