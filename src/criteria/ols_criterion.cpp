// ols: the sum of squares of the conditional residuals e_t, t >= r; its
// least-squares form is the residuals themselves. In units a times the
// caller's, c scales by a^2. As a Gaussian likelihood it has the m residuals
// at observed values (t >= r) as terms:
//   loglik = -(m / 2) (1 + log 2 pi + log(SS / m)).
#include <algorithm>
#include <cmath>

#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"

namespace quorvex {
namespace {

constexpr double k_log_two_pi = 1.8378770664093453;

class ols_criterion final : public criterion_of_both<ols_criterion> {
 public:
  explicit ols_criterion(const arma_model& model,
                         criterion_precision precision = criterion_precision::converged)
      : criterion_of_both(model), precision_(precision) {}

  const criterion_facts& facts() const override { return k_ols_criterion; }
  precision_rule precision() const override { return precision_rule::observed_information; }
  int num_outputs() const override { return converged() ? std::max(model_.n - model_.r, 0) : 1; }
  bool least_squares() const override { return converged(); }
  bool depends_on_params_alone() const override { return true; }
  double in_caller_units(double c, double scale) const override { return c * scale * scale; }

  // The conditional residuals (t >= r) at observed values.
  double likelihood_terms() const override {
    const int n = model_.n, r = model_.r;
    int head = 0;
    for (int t = 0; t < r; ++t) head += std::isnan(model_.y[t]) ? 0 : 1;
    return static_cast<double>(n - r) - static_cast<double>(n - observed_) +
           static_cast<double>(r - head);
  }
  double log_likelihood(double c) const override {
    const double m = likelihood_terms();
    return -0.5 * m * (1.0 + k_log_two_pi + std::log(c / m));
  }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    if (!converged()) {
      // The sum of squares of all n residuals, as the module sums it (the
      // first r are zero and add nothing).
      T sum(0.0);
      for (Eigen::Index t = 0; t < b.residuals.size(); ++t) sum += b.residuals[t] * b.residuals[t];
      out[0] = sum;
      return true;
    }
    for (int t = model_.r; t < model_.n; ++t) out[t - model_.r] = b.residuals[t];
    return true;
  }

 private:
  bool converged() const { return precision_ == criterion_precision::converged; }
  criterion_precision precision_;
};

std::unique_ptr<criterion> make(const arma_model& model, double, double) {
  return std::make_unique<ols_criterion>(model);
}

}  // namespace

std::unique_ptr<criterion> specified_ols_criterion(const arma_model& model) {
  return std::make_unique<ols_criterion>(model, criterion_precision::specified);
}

const criterion_facts k_ols_criterion = {
    "ols", estimation_method::ols, residual_recursion::conditional, false, false, false, &make};

}  // namespace quorvex
