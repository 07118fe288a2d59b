// bmm (BIP-MM): sum_t rho_opt(a_t / sigma) of the BIP residuals at a fixed
// scale sigma, the recursion run at cb sigma (cb = 1 in bip_mm; the robust
// road's tightly bounded fit reads it with its own bound). Its least-squares
// form is sign(u) sqrt(2 rho_opt(u)), u = a_t / sigma, whose sum of squares
// is 2 c; the same in every unit. Under the BIP model the BIP-MM estimate
// has the asymptotic covariance of the MM estimate under the ARMA model
// (Muler, Pena and Yohai 2009): the M-estimator form with psi_opt at sigma on
// the BIP residuals and their Jacobian. (The observed Hessian of the BIP
// criterion can be indefinite where outliers sit on the descending part of
// rho_opt, and it keeps the high-leverage rows the sandwich leaves out.)
#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"

namespace quorvex {
namespace {

class bip_mm_criterion final : public rho_opt_sum_criterion<bip_mm_criterion> {
 public:
  bip_mm_criterion(const arma_model& model, double scale, double bound,
                   criterion_precision precision = criterion_precision::converged)
      : rho_opt_sum_criterion(model, scale, precision), bound_(bound) {}

  const criterion_facts& facts() const override { return k_bmm_criterion; }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    criterion_parts::bip_residuals(model_, gaps_, phi, theta, mu, bound_ * scale_, b);
    if (!converged()) {
      // sum_t rho_opt(a_t / sigma), as kernels/bip_recursion.hpp sums it (a
      // gap's placeholder residual 0 adds rho_opt(0) = 0).
      T sum(0.0);
      for (Eigen::Index t = 0; t < b.bip.residuals.size(); ++t)
        sum += rho_opt(b.bip.residuals[t] / scale_);
      out[0] = sum;
      return true;
    }
    const double inverse_scale = 1.0 / scale_;
    for (int t = 0; t < model_.n; ++t)
      out[t] = signed_root_rho_opt(b.bip.residuals[t] * inverse_scale);
    return true;
  }
  template <typename T>
  bool recursion_residuals(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    criterion_parts::bip_residuals(model_, gaps_, phi, theta, mu, bound_ * scale_, b);
    for (int t = 0; t < model_.n; ++t) out[t] = b.bip.residuals[t];
    return true;
  }

 private:
  double bound_;
};

std::unique_ptr<criterion> make(const arma_model& model, double scale, double bound) {
  return std::make_unique<bip_mm_criterion>(model, scale, bound);
}

}  // namespace

std::unique_ptr<criterion> specified_bmm_criterion(const arma_model& model, double scale,
                                                   double bound) {
  return std::make_unique<bip_mm_criterion>(model, scale, bound, criterion_precision::specified);
}

const criterion_facts k_bmm_criterion = {
    "bmm", estimation_method::bmm, residual_recursion::bip, true, true, false, &make};

}  // namespace quorvex
