// Objective of the filtered tau estimator.
//
// The robust filter turns (phi, theta, mu) into prediction errors u_t and
// prediction standard deviations d_t. With s the bisquare M-scale of the
// median-centred series, a_t = d_t / s and the rescaled errors
// u~_t = u_t / a_t live in the units of s. The objective is
//   Q = sum_t log(a_t^2) + n log(sigma_M^2 T),
//   sigma_M = M-scale of u~ (bisquare, delta 0.5),
//   T = sum_t rho_tau(u~_t / sigma_M),
// i.e. n log(tau^2) + sum log(a_t^2) + n log(n) with tau^2 = sigma_M^2 T / n
// the squared tau scale of the rescaled errors: a Gaussian likelihood in which
// the residual variance is replaced by a robust tau scale. Sums run over all n
// entries, including u_0 = 0 and d_0 = 1 (the term log(1/s^2)).
//
// The filter's start covariance clips the median-centred series at 1.345 s,
// in units of s, so that Q(a y + b) = Q(y) + 2 n log a for every a > 0: the
// criterion has the same minimisers in every unit.
//
// s and the filter's start covariance depend only on the data, so they are
// computed once when the functor is built (ftau_module_constants_of). The jet evaluation uses s as
// the jet M-scale computes it (start median * (1/0.6745), mean = sum * (1/n)); it can differ from
// the double value in the last bits.
//
// It is the ftau criterion of criteria/ftau_criterion.cpp at the specified
// precision.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <quorvex/records.hpp>

#include "criteria/criterion.hpp"
#include "estimators/criterion_functor.hpp"

namespace quorvex::estimators::ftau {

// max(p, q + 1), the state dimension of the ARMA(p, q) state-space form.
inline int state_dimension(int p, int q) { return std::max(p, q + 1); }

class cost : public criterion_cost {
 public:
  explicit cost(const arma_model& model) : cost(model, ftau_module_constants_of(model)) {}

  int state_dim;
  double scale;      // s, as the double evaluation uses it
  double scale_jet;  // s, as the jet evaluation uses it
  Eigen::MatrixXd start_cov;

 private:
  cost(const arma_model& model, const ftau_module_constants& constants)
      : criterion_cost(specified_ftau_criterion(model, constants)),
        state_dim(constants.state_dim),
        scale(constants.scale),
        scale_jet(constants.scale_jet),
        start_cov(constants.start_cov) {}
};

}  // namespace quorvex::estimators::ftau
