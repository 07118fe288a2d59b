// Cost functor of the S estimator: the M-scale of the conditional residuals
// with the bounded loss rho_opt_s and delta 1.625 (half the loss's maximum
// 3.25, which gives a breakdown point of one half). The M-scale runs over all n
// residuals, the r leading zeros included: they count in the median of the
// start and in the mean of every update, so when r > n / 2 the scale is 0.
#pragma once

#include <vector>

#include "estimators/criterion_functor.hpp"
#include "estimators/param_blocks.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"

namespace quorvex::estimators {
namespace s {

struct residual_scale {
  // The residuals and the median scratch of the M-scale.
  template <typename T>
  struct workspace {
    vec_t<T> residuals;
    std::vector<T> scale_work;
  };

  template <typename T>
  T operator()(const arma_model& model, const param_triple<T>& params, workspace<T>& ws) const {
    arma_residuals_into(model, params.phi, params.theta, params.mu, ws.residuals);
    return m_scale_of(
        ws.residuals.data(), static_cast<std::size_t>(ws.residuals.size()),
        [](const T& u) { return rho_opt_s(u); }, T(k_opt_s_scale_delta), ws.scale_work);
  }
};

using cost = criterion_functor<residual_scale>;

}  // namespace s
}  // namespace quorvex::estimators
