// S estimator: the parameters that minimise a robust scale of the conditional
// residuals (see s_cost.hpp), started from Hannan-Rissanen. final_cost is the
// S scale itself.
#include <memory>
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/s_cost.hpp"

namespace quorvex {

arma_fit s(const arma_model& model) {
  return estimate_from_hannan_rissanen(
      model, estimation_method::s,
      [](const arma_model& m, double) { return std::make_unique<estimators::s::cost>(m); });
}

}  // namespace quorvex
