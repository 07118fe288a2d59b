// s: the M-scale (rho_opt_s, delta 1.625) of the conditional residuals at the
// observed values, solved to rounding. A scale: in units a times the
// caller's it is a times as large. As an M-estimator (to first order, the
// M-estimator of its own loss at its own scale) its covariance reads the
// conditional residuals with psi of rho_opt_s at the S scale.
#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"

namespace quorvex {
namespace {

class s_criterion final : public criterion_of_both<s_criterion> {
 public:
  using criterion_of_both::criterion_of_both;

  const criterion_facts& facts() const override { return k_s_criterion; }
  double in_caller_units(double c, double scale) const override { return c * scale; }
  m_estimator_form m_form(const vector&, double scale) const override {
    return {scale, opt_s_slopes};
  }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers_.get<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    if (gaps_) {
      // The M-scale of the residuals at the observed values.
      observed_entries(model_.y.data(), b.residuals.data(), model_.n, b.kept);
      out[0] = criterion_parts::s_scale(b.kept.data(), b.kept.size(), b);
    } else {
      out[0] = criterion_parts::s_scale(b.residuals.data(), static_cast<std::size_t>(model_.n), b);
    }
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
  per_number_type<criterion_parts::buffers> buffers_;
};

std::unique_ptr<criterion> make(const arma_model& model, double, double) {
  return std::make_unique<s_criterion>(model);
}

}  // namespace

const criterion_facts k_s_criterion = {
    "s", estimation_method::s, residual_recursion::conditional, true, false, false, &make};

}  // namespace quorvex
