// Cost functor of the S estimator: the M-scale of the conditional residuals
// with the bounded loss rho_opt_s and delta 1.625 (half the loss's maximum
// 3.25, which gives a breakdown point of one half). The M-scale runs over all n
// residuals, the r leading zeros included: they count in the median of the
// start and in the mean of every update, so when r > n / 2 the scale is 0.
#pragma once

#include <vector>

#include <quorvex/records.hpp>

#include "kernels/jet.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/workspace.hpp"
#include "estimators/param_blocks.hpp"

namespace quorvex {
namespace estimators::s {

// The residuals and the median scratch of the M-scale.
template <typename T>
struct s_workspace {
  vec_t<T> residuals;
  std::vector<T> scale_work;
};

struct cost {
  explicit cost(const arma_model& model) : model(model) {}

  arma_model model;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const param_triple<T> params = unpack_params(model, blocks);
    s_workspace<T>& ws = work_.get<T>();
    arma_residuals_into(model, params.phi, params.theta, params.mu, ws.residuals);
    residual[0] = m_scale_of(ws.residuals.data(), static_cast<std::size_t>(ws.residuals.size()),
                             [](const T& u) { return rho_opt_s(u); }, T(k_opt_s_scale_delta),
                             ws.scale_work);
    return true;
  }

 private:
  per_number_type<s_workspace> work_;
};

}  // namespace estimators::s
}  // namespace quorvex
