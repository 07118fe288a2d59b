// bs (BIP-S): the M-scale (rho_opt_s, delta 1.625) of the BIP residuals at
// the observed values, the recursion run at sigma_b(phi, theta) of the
// model's own scale (kernels/bip_recursion.hpp), solved to rounding. A
// scale, like s. Under the BIP model the BIP-S estimate behaves as the S
// estimate under the ARMA model: its covariance reads the BIP residuals
// with psi of rho_opt_s at its scale (a BIP-S fit is never the one a method
// returns; the form is there for a fit read at given parameters).
#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"

namespace quorvex {
namespace {

class bip_s_criterion final : public s_scale_criterion<bip_s_criterion> {
 public:
  using s_scale_criterion::s_scale_criterion;

  const criterion_facts& facts() const override { return k_bs_criterion; }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    const T sigma_b = bip_sigma(model_.p, model_.q, phi, theta, model_.sigma, b.bip.weights);
    criterion_parts::bip_residuals(model_, gaps_, phi, theta, mu, sigma_b, b);
    out[0] = criterion_parts::s_scale_of_observed(model_, gaps_, b.bip.residuals, b, precision_);
    return true;
  }
  template <typename T>
  bool recursion_residuals(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    const T sigma_b = bip_sigma(model_.p, model_.q, phi, theta, model_.sigma, b.bip.weights);
    criterion_parts::bip_residuals(model_, gaps_, phi, theta, mu, sigma_b, b);
    for (int t = 0; t < model_.n; ++t) out[t] = b.bip.residuals[t];
    return true;
  }
};

std::unique_ptr<criterion> make(const arma_model& model, double, double) {
  return std::make_unique<bip_s_criterion>(model);
}

}  // namespace

std::unique_ptr<criterion> specified_bs_criterion(const arma_model& model) {
  return std::make_unique<bip_s_criterion>(model, criterion_precision::specified);
}

const criterion_facts k_bs_criterion = {
    "bs", estimation_method::bs, residual_recursion::bip, true, false, false, &make};

}  // namespace quorvex
