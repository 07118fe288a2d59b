// s: the M-scale (rho_opt_s, delta 1.625) of the conditional residuals at the
// observed values, solved to rounding. A scale: in units a times the
// caller's it is a times as large. As an M-estimator (to first order, the
// M-estimator of its own loss at its own scale) its covariance reads the
// conditional residuals with psi of rho_opt_s at the S scale.
#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"

namespace quorvex {
namespace {

class s_criterion final : public s_scale_criterion<s_criterion> {
 public:
  using s_scale_criterion::s_scale_criterion;

  const criterion_facts& facts() const override { return k_s_criterion; }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    out[0] = criterion_parts::s_scale_of_observed(model_, gaps_, b.residuals, b, precision_);
    return true;
  }
};

std::unique_ptr<criterion> make(const arma_model& model, double, double) {
  return std::make_unique<s_criterion>(model);
}

}  // namespace

std::unique_ptr<criterion> specified_s_criterion(const arma_model& model) {
  return std::make_unique<s_criterion>(model, criterion_precision::specified);
}

const criterion_facts k_s_criterion = {
    "s", estimation_method::s, residual_recursion::conditional, true, false, false, &make};

}  // namespace quorvex
