// The robust road's BIP-S (fitting/robust_road.hpp, stage 1): the M-scale
// (rho_opt_s, delta 1.625, solved by root finding as kernels/m_scale_root.hpp
// does) of the BIP residuals at the observed values, the recursion run at the
// innovation scale sigma_e(phi, theta) of the plus-sign ARMA
// (kernels/innovation_scale.hpp) derived from the series' robust scale. Its
// minimum is the robust fit's scale sigma_S. At the specified precision only:
// the road solves it with Ceres; a scale, like s, in its units and its
// covariance (never read: the road returns a refinement).
#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"
#include "kernels/innovation_scale.hpp"
#include "kernels/m_scale_root.hpp"

namespace quorvex {
namespace {

// Made by bip_s_innovation_criterion only, not by name.
std::unique_ptr<criterion> make(const arma_model& model, double series_scale, double) {
  return bip_s_innovation_criterion(model, series_scale);
}

const criterion_facts k_bip_s_innovation = {
    "bs", estimation_method::bs, residual_recursion::bip, true, false, false, &make};

double s_scale_of(const double* x, std::size_t n, criterion_parts::buffers<double>& b) {
  return s_scale_root(x, n, b.scratch);
}
jet s_scale_of(const jet* x, std::size_t n, criterion_parts::buffers<jet>& b) {
  return s_scale_root(x, n, b.scratch, b.values);
}

class bip_s_innovation final : public s_scale_criterion<bip_s_innovation> {
 public:
  bip_s_innovation(const arma_model& model, double series_scale)
      : s_scale_criterion(model), series_scale_(series_scale) {}

  const criterion_facts& facts() const override { return k_bip_s_innovation; }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    residuals_into(phi, theta, mu, b);
    if (!gaps_) {
      out[0] = s_scale_of(b.bip.residuals.data(), static_cast<std::size_t>(model_.n), b);
      return true;
    }
    // The M-scale of the residuals at the observed values.
    b.kept.clear();
    for (int t = 0; t < model_.n; ++t)
      if (!std::isnan(model_.y[t])) b.kept.push_back(b.bip.residuals[t]);
    out[0] = s_scale_of(b.kept.data(), b.kept.size(), b);
    return true;
  }
  template <typename T>
  bool recursion_residuals(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    residuals_into(phi, theta, mu, b);
    for (int t = 0; t < model_.n; ++t) out[t] = b.bip.residuals[t];
    return true;
  }

 private:
  template <typename T>
  void residuals_into(const T* phi, const T* theta, const T& mu,
                      criterion_parts::buffers<T>& b) const {
    const T sigma = innovation_scale(model_.p, model_.q, phi, theta, series_scale_, b.bip.weights);
    criterion_parts::bip_residuals(model_, gaps_, phi, theta, mu, sigma, b);
  }

  double series_scale_;
};

}  // namespace

std::unique_ptr<criterion> bip_s_innovation_criterion(const arma_model& model,
                                                      double series_scale) {
  return std::make_unique<bip_s_innovation>(model, series_scale);
}

}  // namespace quorvex
