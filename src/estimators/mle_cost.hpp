// The cost functor of the Gaussian maximum likelihood estimator: its single
// residual is the criterion n log(sum e_t^2) + sum log F_t of the exact
// likelihood in kalman_likelihood.hpp. The evaluation fails (returns false)
// where the AR part is not stationary, which the solver treats as a point
// outside the domain.
#pragma once

#include <algorithm>
#include <quorvex/records.hpp>

#include "estimators/param_blocks.hpp"
#include "kernels/kalman_likelihood.hpp"

namespace quorvex::estimators::mle {

struct cost {
  explicit cost(const arma_model& model)
      : model(model),
        state_dim(static_cast<int>(
            std::max(static_cast<double>(model.p), static_cast<double>(model.q) + 1.0))) {}

  arma_model model;
  // Number of states, max(p, q + 1): enough for the AR lags and for the
  // current innovation plus q lagged ones.
  int state_dim;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const param_triple<T> params = unpack_params(model, blocks);
    return kalman_criterion(model.y.data(), model.n, params.phi.data(), model.p,
                            params.theta.data(), model.q, params.mu, state_dim, residual[0]);
  }
};

}  // namespace quorvex::estimators::mle
