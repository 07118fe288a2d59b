// mm: (1 / (m - p)) sum_t rho_opt(e_t / sigma) of the conditional residuals
// at a fixed scale sigma (the S scale), m the observed values. Its
// least-squares form is sign(u) sqrt(2 rho_opt(u) / (m - p)), u = e_t /
// sigma, whose sum of squares is 2 c. With the scale carried along, c is the
// same in every unit. Its covariance reads the conditional residuals with
// psi_opt at the fixed scale.
#include <cmath>

#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"

namespace quorvex {
namespace {

class mm_criterion final : public rho_opt_sum_criterion<mm_criterion> {
 public:
  using rho_opt_sum_criterion::rho_opt_sum_criterion;

  const criterion_facts& facts() const override { return k_mm_criterion; }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    const double inverse_scale = 1.0 / scale_;
    const double weight = 1.0 / std::sqrt(static_cast<double>(observed_ - model_.p));
    for (int t = 0; t < model_.n; ++t)
      out[t] = signed_root_rho_opt(b.residuals[t] * inverse_scale) * weight;
    return true;
  }
};

std::unique_ptr<criterion> make(const arma_model& model, double scale, double) {
  return std::make_unique<mm_criterion>(model, scale);
}

}  // namespace

const criterion_facts k_mm_criterion = {
    "mm", estimation_method::mm, residual_recursion::conditional, true, true, false, &make};

}  // namespace quorvex
