// The robust road's BIP-S (fitting/robust_road.hpp, stage 1): the M-scale
// (rho_opt_s, delta 1.625, solved by root finding as kernels/m_scale_root.hpp
// does) of the BIP residuals at the observed values, the recursion run at the
// innovation scale sigma_e(phi, theta) of the plus-sign ARMA
// (kernels/innovation_scale.hpp) derived from the series' robust scale. Its
// minimum is the robust fit's scale sigma_S. At the specified precision only:
// the road solves it with Ceres; a scale, like s, in its units and its
// covariance (never read: the road returns a refinement).
#include "criteria/bip_s_innovation.hpp"
#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"
#include "kernels/gap_recursions.hpp"

namespace quorvex {
namespace {

// Made by bip_s_innovation_criterion only, not by name.
std::unique_ptr<criterion> make(const arma_model& model, double series_scale, double) {
  return bip_s_innovation_criterion(model, series_scale);
}

const criterion_facts k_bip_s_innovation = {
    "bs", estimation_method::bs, residual_recursion::bip, true, false, false, &make};

class bip_s_innovation final : public s_scale_criterion<bip_s_innovation> {
 public:
  bip_s_innovation(const arma_model& model, double series_scale)
      : s_scale_criterion(model), series_scale_(series_scale) {}

  const criterion_facts& facts() const override { return k_bip_s_innovation; }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    bip_s_workspace<T>& ws = workspaces_.get<T>();
    if (!gaps_) {
      out[0] = bip_s_at_innovation_scale(model_.y.data(), model_.n, model_.p, model_.q, model_.r,
                                         phi, theta, mu, series_scale_, ws);
      return true;
    }
    // The M-scale of the residuals at the observed values after the
    // pre-sample.
    residuals_into(phi, theta, mu, ws);
    ws.kept.resize(model_.n);
    Eigen::Index kept = 0;
    for (int t = model_.r; t < model_.n; ++t)
      if (!std::isnan(model_.y[t])) ws.kept[kept++] = ws.bip.residuals[t];
    ws.kept.conservativeResize(kept);
    out[0] = s_scale_of(ws.kept.data(), static_cast<std::size_t>(kept), ws);
    return true;
  }
  template <typename T>
  bool recursion_residuals(const T* phi, const T* theta, const T& mu, T* out) const {
    bip_s_workspace<T>& ws = workspaces_.get<T>();
    residuals_into(phi, theta, mu, ws);
    for (int t = 0; t < model_.n; ++t) out[t] = ws.bip.residuals[t];
    return true;
  }

 private:
  // The BIP residuals at the innovation scale into ws.bip (a gap carries the
  // recursion's prediction, kernels/gap_recursions.hpp).
  template <typename T>
  void residuals_into(const T* phi, const T* theta, const T& mu, bip_s_workspace<T>& ws) const {
    const double* y = model_.y.data();
    if (!gaps_) {
      bip_residuals_at_innovation_scale(y, model_.n, model_.p, model_.q, model_.r, phi, theta, mu,
                                        series_scale_, ws);
      return;
    }
    const T sigma = innovation_scale(model_.p, model_.q, phi, theta, series_scale_, ws.bip.weights);
    bip_residuals_with_gaps(y, model_.n, model_.p, model_.q, model_.r, phi, theta, mu, sigma,
                            ws.bip, ws.filled);
  }

  double series_scale_;
  per_number_type<bip_s_workspace> workspaces_;
};

}  // namespace

std::unique_ptr<criterion> bip_s_innovation_criterion(const arma_model& model,
                                                      double series_scale) {
  return std::make_unique<bip_s_innovation>(model, series_scale);
}

}  // namespace quorvex
