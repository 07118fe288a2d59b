// Cost functor of the MM refinement: the mean bounded loss of the conditional
// residuals at a fixed scale,
//
//   (1 / (n - p)) sum_{t=0..n-1} rho_opt(e_t / scale),
//
// with rho_opt at tuning constant 1 (e^2 / 2 up to |e| = 2 scale units, 3.25
// beyond 3). The r leading residuals are zero and add rho_opt(0) = 0; the
// divisor is n - p, the number of observations the AR part can explain. The
// scale is fixed when the functor is made (the S scale for mm, the smaller of
// the S and BIP-S scales inside bip_mm) and carries no derivative.
//
// A zero scale makes every entry infinite or NaN, so every term is 3.25 and the
// objective is the constant 3.25 n / (n - p): flat, but no error.
#pragma once

#include <type_traits>

#include <quorvex/records.hpp>

#include "kernels/jet.hpp"
#include "kernels/workspace.hpp"
#include "kernels/losses.hpp"
#include "estimators/param_blocks.hpp"

namespace quorvex {
namespace estimators::mm {

struct cost {
  cost(const arma_model& model, double scale) : model(model), scale(scale) {}

  arma_model model;
  double scale;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const param_triple<T> params = unpack_params(model, blocks);
    vec_t<T>& e = residuals_.get<T>();
    arma_residuals_into(model, params.phi, params.theta, params.mu, e);
    T sum(0.0);
    if constexpr (std::is_same_v<T, double>) {
      for (Eigen::Index t = 0; t < e.size(); ++t) sum += rho_opt(e[t] / scale);
    } else {
      // The jet form multiplies by the reciprocal of the scale.
      const double inverse = 1.0 / scale;
      for (Eigen::Index t = 0; t < e.size(); ++t) sum += rho_opt(e[t] * inverse);
    }
    residual[0] = sum / static_cast<double>(model.n - model.p);
    return true;
  }

 private:
  per_number_type<vec_t> residuals_;  // the residual vector, reused
};

}  // namespace estimators::mm
}  // namespace quorvex
