// The cost functor of the Gaussian maximum likelihood estimator: its single
// residual is the concentrated criterion n log(sum e_t^2) + sum log F_t of
// the Kalman filter in kalman_likelihood.hpp.
#pragma once

#include <algorithm>
#include <vector>

#include <quorvex/records.hpp>

#include "estimators/kalman_likelihood.hpp"
#include "series/residuals.hpp"

namespace quorvex::estimators::mle {

struct cost {
  explicit cost(const arma_model& model)
      : model(model),
        state_dim(static_cast<int>(std::max(static_cast<double>(model.p),
                                            static_cast<double>(model.q) + 1.0))),
        autocovariances_(sample_autocovariances(model.y, state_dim)) {}

  arma_model model;
  // Number of states, max(p, q + 1): enough for the AR lags and for the
  // current innovation plus q lagged ones.
  int state_dim;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const param_triple<T> params = unpack_params(model, blocks);
    residual[0] = kalman_criterion(model.y.data(), model.n, params.phi.data(), model.p,
                                   params.theta.data(), model.q, params.mu, autocovariances_,
                                   state_dim);
    return true;
  }

  // gamma(0 .. state_dim - 1) of the held series: data only, so computed once.
  const std::vector<double>& autocovariances() const { return autocovariances_; }

 private:
  std::vector<double> autocovariances_;
};

}  // namespace quorvex::estimators::mle
