// The cost functor of the Gaussian maximum likelihood estimator: its single
// residual is the criterion n log(sum e_t^2) + sum log F_t of the exact
// likelihood in kalman_likelihood.hpp. The evaluation fails (returns false)
// where the AR part is not stationary, which the solver treats as a point
// outside the domain.
// It is the mle criterion of criteria/mle_criterion.cpp at the specified
// precision.
#pragma once

#include <algorithm>
#include <quorvex/records.hpp>

#include "criteria/criterion.hpp"
#include "estimators/criterion_functor.hpp"

namespace quorvex::estimators::mle {

class cost : public criterion_cost {
 public:
  explicit cost(const arma_model& model)
      : criterion_cost(specified_mle_criterion(model)), state_dim(std::max(model.p, model.q + 1)) {}

  // Number of states, max(p, q + 1): enough for the AR lags and for the
  // current innovation plus q lagged ones.
  int state_dim;
};

}  // namespace quorvex::estimators::mle
