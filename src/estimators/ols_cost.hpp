// The cost functor of conditional least squares: its single residual is the
// sum of squared conditional residuals (the first r are zero and add nothing).
#pragma once

#include "estimators/criterion_functor.hpp"
#include "estimators/param_blocks.hpp"

namespace quorvex::estimators {
namespace ols {

struct sum_of_squares {
  template <typename T>
  T operator()(const arma_model&, const vec_t<T>& e) const {
    T sum(0.0);
    for (Eigen::Index t = 0; t < e.size(); ++t) sum += e[t] * e[t];
    return sum;
  }
};

using cost = criterion_functor<of_conditional_residuals<sum_of_squares>>;

}  // namespace ols
}  // namespace quorvex::estimators
