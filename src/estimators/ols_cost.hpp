// The cost functor of conditional least squares: its single residual is the
// sum of squared conditional residuals (the first r are zero and add
// nothing): the ols criterion of criteria/ols_criterion.cpp at the specified
// precision.
#pragma once

#include "criteria/criterion.hpp"
#include "estimators/criterion_functor.hpp"

namespace quorvex::estimators {
namespace ols {

class cost : public criterion_cost {
 public:
  explicit cost(const arma_model& model) : criterion_cost(specified_ols_criterion(model)) {}
};

}  // namespace ols
}  // namespace quorvex::estimators
