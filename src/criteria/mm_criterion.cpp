// mm: (1 / (m - p)) sum_t rho_opt(e_t / sigma) of the conditional residuals
// at a fixed scale sigma (the S scale), m the observed values. Its
// least-squares form is sign(u) sqrt(2 rho_opt(u) / (m - p)), u = e_t /
// sigma, whose sum of squares is 2 c. With the scale carried along, c is the
// same in every unit. Its covariance reads the conditional residuals with
// psi_opt at the fixed scale. At the specified precision (the robust road's
// efficient MM fit) the form is c itself, summed as the module sums it.
#include <cmath>
#include <type_traits>

#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"

namespace quorvex {
namespace {

class mm_criterion final : public rho_opt_sum_criterion<mm_criterion> {
 public:
  using rho_opt_sum_criterion::rho_opt_sum_criterion;

  const criterion_facts& facts() const override { return k_mm_criterion; }

  // (1 / (n - p)) sum_t rho_opt(e_t / sigma), as the module's mm sums it
  // (estimators/mm_cost.hpp): the jet form multiplies by the reciprocal.
  template <typename T>
  T mean_loss(const vec_t<T>& e) const {
    T sum(0.0);
    if constexpr (std::is_same_v<T, double>) {
      for (Eigen::Index t = 0; t < e.size(); ++t) sum += rho_opt(e[t] / scale_);
    } else {
      const double inverse = 1.0 / scale_;
      for (Eigen::Index t = 0; t < e.size(); ++t) sum += rho_opt(e[t] * inverse);
    }
    return sum / static_cast<double>(model_.n - model_.p);
  }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    if (!converged()) {
      out[0] = mean_loss(b.residuals);
      return true;
    }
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

std::unique_ptr<criterion> specified_mm_criterion(const arma_model& model, double scale) {
  return std::make_unique<mm_criterion>(model, scale, criterion_precision::specified);
}

const criterion_facts k_mm_criterion = {
    "mm", estimation_method::mm, residual_recursion::conditional, true, true, false, &make};

}  // namespace quorvex
