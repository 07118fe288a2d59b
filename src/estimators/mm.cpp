// MM estimator: keep the S scale fixed and refine the S estimate by minimising
// the mean bounded loss rho_opt of the residuals at that scale. The bounded
// loss with tuning constant 1 at a high-breakdown scale gives a fit that is
// both robust and efficient under Gaussian innovations.
#include <memory>
#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "estimators/mm_cost.hpp"
#include "estimators/mm_stage.hpp"
#include "estimators/road.hpp"

namespace quorvex {

arma_fit mm_along(const arma_model& model, const road& way) {
  const arma_fit s_fit = s_along(model, way);
  const double scale = s_fit.result.final_cost;
  return mm_stage(
      model, s_fit,
      [scale](const arma_model& m, double unit) {
        return std::make_unique<estimators::mm::cost>(m, scale / unit);
      },
      way.options, way.stop_requested, next_summary(way), way.standard);
}

arma_fit mm(const arma_model& model) { return mm_along(model, hannan_rissanen_road(model)); }

}  // namespace quorvex
