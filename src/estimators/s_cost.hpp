// Cost functor of the S estimator: the M-scale of the conditional residuals
// with the bounded loss rho_opt_s and delta 1.625 (half the loss's maximum
// 3.25, which gives a breakdown point of one half). The M-scale runs over all n
// residuals, the r leading zeros included: they count in the median of the
// start and in the mean of every update, so when r > n / 2 the scale is 0.
//
// It is the s criterion of criteria/s_criterion.cpp at the specified
// precision.
#pragma once

#include "criteria/criterion.hpp"
#include "estimators/criterion_functor.hpp"

namespace quorvex::estimators {
namespace s {

class cost : public criterion_cost {
 public:
  explicit cost(const arma_model& model) : criterion_cost(specified_s_criterion(model)) {}
};

}  // namespace s
}  // namespace quorvex::estimators
