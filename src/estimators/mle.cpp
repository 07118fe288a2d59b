// Gaussian maximum likelihood: the estimation frame from a Hannan-Rissanen
// start, minimising the concentrated Kalman-filter criterion.
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/mle_cost.hpp"

namespace quorvex {

arma_fit mle(const arma_model& model) {
  return estimate_from_hannan_rissanen(model, estimation_method::mle, [&] {
    return new estimators::mle::cost(model);
  });
}

}  // namespace quorvex
