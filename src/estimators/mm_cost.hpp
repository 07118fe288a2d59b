// Cost functor of the MM refinement: the mean bounded loss of the conditional
// residuals at a fixed scale,
//
//   (1 / (n - p)) sum_{t=0..n-1} rho_opt(e_t / scale),
//
// with rho_opt at tuning constant 1 (e^2 / 2 up to |e| = 2 scale units, 3.25
// beyond 3). The r leading residuals are zero and add rho_opt(0) = 0; the
// divisor is n - p, the number of observations the AR part can explain. The
// scale is fixed when the functor is made (the S scale for mm, the smaller of
// the S and BIP-S scales inside the BIP-MM estimator) and carries no derivative.
//
// A zero scale makes every entry infinite or NaN, so every term is 3.25 and the
// objective is the constant 3.25 n / (n - p): flat, but no error.
//
// It is the mm criterion of criteria/mm_criterion.cpp at the specified
// precision (the sum as written above; the jet form multiplies by the
// reciprocal of the scale).
#pragma once

#include "criteria/criterion.hpp"
#include "estimators/criterion_functor.hpp"

namespace quorvex::estimators {
namespace mm {

class cost : public criterion_cost {
 public:
  cost(const arma_model& model, double scale)
      : criterion_cost(specified_mm_criterion(model, scale)) {}
};

}  // namespace mm
}  // namespace quorvex::estimators
