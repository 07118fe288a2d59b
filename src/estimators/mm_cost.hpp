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

#include "estimators/criterion_functor.hpp"
#include "estimators/param_blocks.hpp"
#include "kernels/losses.hpp"

namespace quorvex::estimators {
namespace mm {

struct mean_loss {
  double scale;  // fixed when the functor is made; carries no derivative

  template <typename T>
  T operator()(const arma_model& model, const vec_t<T>& e) const {
    T sum(0.0);
    if constexpr (std::is_same_v<T, double>) {
      for (Eigen::Index t = 0; t < e.size(); ++t) sum += rho_opt(e[t] / scale);
    } else {
      // The jet form multiplies by the reciprocal of the scale.
      const double inverse = 1.0 / scale;
      for (Eigen::Index t = 0; t < e.size(); ++t) sum += rho_opt(e[t] * inverse);
    }
    return sum / static_cast<double>(model.n - model.p);
  }
};

using cost = criterion_functor<of_conditional_residuals<mean_loss>>;

}  // namespace mm
}  // namespace quorvex::estimators
