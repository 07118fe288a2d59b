// The cost functor of conditional least squares: its single residual is the
// sum of squared conditional residuals (the first r are zero and add nothing).
#pragma once

#include <quorvex/records.hpp>

#include "kernels/jet.hpp"
#include "kernels/workspace.hpp"
#include "estimators/param_blocks.hpp"

namespace quorvex::estimators::ols {

struct cost {
  explicit cost(const arma_model& model) : model(model) {}

  arma_model model;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const param_triple<T> params = unpack_params(model, blocks);
    vec_t<T>& e = residuals_.get<T>();
    arma_residuals_into(model, params.phi, params.theta, params.mu, e);
    T sum(0.0);
    for (Eigen::Index t = 0; t < e.size(); ++t) sum += e[t] * e[t];
    residual[0] = sum;
    return true;
  }

 private:
  per_number_type<vec_t> residuals_;  // the residual vector, reused
};

}  // namespace quorvex::estimators::ols
