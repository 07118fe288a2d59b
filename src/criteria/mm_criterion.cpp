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

class mm_criterion final : public criterion_of_both<mm_criterion> {
 public:
  mm_criterion(const arma_model& model, double scale) : criterion_of_both(model), scale_(scale) {}

  const criterion_facts& facts() const override { return k_mm_criterion; }
  int num_outputs() const override { return model_.n; }
  bool least_squares() const override { return true; }
  double from_form(double f) const override { return 0.5 * f; }
  double in_caller_units(double c, double) const override { return c; }
  m_estimator_form m_form(const vector&, double scale) const override {
    return {scale, opt_slopes};
  }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers_.get<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    const double inverse_scale = 1.0 / scale_;
    const double weight = 1.0 / std::sqrt(static_cast<double>(observed_ - model_.p));
    for (int t = 0; t < model_.n; ++t)
      out[t] = signed_root_rho_opt(b.residuals[t] * inverse_scale) * weight;
    return true;
  }
  template <typename T>
  bool recursion_residuals(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers_.get<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    for (int t = 0; t < model_.n; ++t) out[t] = b.residuals[t];
    return true;
  }

 private:
  double scale_;
  per_number_type<criterion_parts::buffers> buffers_;
};

std::unique_ptr<criterion> make(const arma_model& model, double scale, double) {
  return std::make_unique<mm_criterion>(model, scale);
}

}  // namespace

const criterion_facts k_mm_criterion = {
    "mm", estimation_method::mm, residual_recursion::conditional, true, true, false, &make};

}  // namespace quorvex
