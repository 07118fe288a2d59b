// The criteria of the robust road (robust_road.hpp) and of its starting
// values (robust_start.hpp), as cost functors for solve_from and as plain
// functions for the searches that evaluate them without derivatives.
//
//   BIP-S at the innovation scale: the M-scale (rho_opt_s, delta 1.625, over
//     all n entries, solved as in kernels/m_scale_root.hpp) of the BIP
//     residuals a_t(x) run at the innovation scale
//     sigma_e(x) of kernels/innovation_scale.hpp, with the library's bounding
//     function (cb = 1). It is the robust fit's scale: its minimum sigma_S is
//     the common scale of everything after it.
//   bounded BIP-MM: sum_t rho_opt(a_t(x) / sigma) at a fixed sigma, the
//     recursion bounded by eta_cb(u) = cb psi_opt(u / cb) (kernels/bip_recursion.hpp).
//   ordinary MM: (1 / (n - p)) sum_t rho_opt(e_t(x) / sigma) of the ordinary
//     conditional residuals at a fixed sigma (estimators/mm_cost.hpp).
//
// Every functor fails (returns false) outside the admissible region of
// admissible_region.hpp and where the criterion is not finite; the solver
// treats such a point as outside the domain and shortens its step, so a solve
// started inside the region stays there.
#pragma once

#include <cmath>
#include <cstddef>
#include <quorvex/records.hpp>
#include <utility>
#include <vector>

#include "estimators/criterion_functor.hpp"
#include "estimators/mm_cost.hpp"
#include "estimators/param_blocks.hpp"
#include "fitting/admissible_region.hpp"
#include "kernels/bip_recursion.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/innovation_scale.hpp"
#include "kernels/jet.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale_root.hpp"
#include "kernels/workspace.hpp"

namespace quorvex {

// Storage of the BIP-S criterion: the recursion's buffers and the two double
// buffers of the root-finding M-scale.
template <typename T>
struct bip_s_workspace {
  bip_workspace<T> bip;
  std::vector<double> scratch, values;
  vec_t<T> filled, kept;  // a series with gaps (kernels/gap_recursions.hpp)
};

// The BIP recursion's buffers with the carried values of a series with gaps.
template <typename T>
struct bip_gap_workspace : bip_workspace<T> {
  vec_t<T> filled;
};

// BIP residuals of (phi, theta, mu) at the innovation scale, into ws.bip;
// returns that scale.
template <typename T>
T bip_residuals_at_innovation_scale(const double* y, int n, int p, int q, int r, const T* phi,
                                    const T* theta, const T& mu, double series_scale,
                                    bip_s_workspace<T>& ws) {
  const T sigma = innovation_scale(p, q, phi, theta, series_scale, ws.bip.weights);
  bip_residuals_into(y, n, p, q, r, phi, theta, mu, sigma, ws.bip);
  return sigma;
}

// The S M-scale of the residuals, double or jet.
inline double s_scale_of(const vec_t<double>& x, bip_s_workspace<double>& ws) {
  return s_scale_root(x.data(), static_cast<std::size_t>(x.size()), ws.scratch);
}
inline jet s_scale_of(const vec_t<jet>& x, bip_s_workspace<jet>& ws) {
  return s_scale_root(x.data(), static_cast<std::size_t>(x.size()), ws.scratch, ws.values);
}

// BIP-S at the innovation scale of (phi, theta) for the series y[0..n) with
// orders p, q and r >= max(p, q) pre-sample zeros; series_scale is the robust
// scale of the series.
template <typename T>
T bip_s_at_innovation_scale(const double* y, int n, int p, int q, int r, const T* phi,
                            const T* theta, const T& mu, double series_scale,
                            bip_s_workspace<T>& ws) {
  bip_residuals_at_innovation_scale(y, n, p, q, r, phi, theta, mu, series_scale, ws);
  return s_scale_of(ws.bip.residuals, ws);
}

namespace robust {

struct bip_s_innovation {
  double series_scale;

  template <typename T>
  using workspace = bip_s_workspace<T>;

  template <typename T>
  T operator()(const arma_model& model, const param_triple<T>& x, bip_s_workspace<T>& ws) const {
    if (has_missing(model.y.data(), model.n)) {
      // The M-scale of the residuals at the observed values.
      const T sigma = innovation_scale(model.p, model.q, x.phi.data(), x.theta.data(), series_scale,
                                       ws.bip.weights);
      bip_residuals_with_gaps(model.y.data(), model.n, model.p, model.q, model.r, x.phi.data(),
                              x.theta.data(), x.mu, sigma, ws.bip, ws.filled);
      ws.kept.resize(model.n);
      Eigen::Index kept = 0;
      for (int t = 0; t < model.n; ++t)
        if (!std::isnan(model.y[t])) ws.kept[kept++] = ws.bip.residuals[t];
      ws.kept.conservativeResize(kept);
      return s_scale_of(ws.kept, ws);
    }
    return bip_s_at_innovation_scale(model.y.data(), model.n, model.p, model.q, model.r,
                                     x.phi.data(), x.theta.data(), x.mu, series_scale, ws);
  }
};

struct bounded_bip_mm {
  double scale;
  double bound;

  template <typename T>
  using workspace = bip_gap_workspace<T>;

  template <typename T>
  T operator()(const arma_model& model, const param_triple<T>& x, bip_gap_workspace<T>& ws) const {
    if (has_missing(model.y.data(), model.n)) {
      // A gap's placeholder residual 0 adds rho_opt(0) = 0.
      bip_residuals_with_gaps(model.y.data(), model.n, model.p, model.q, model.r, x.phi.data(),
                              x.theta.data(), x.mu, bound * scale, ws, ws.filled);
      T sum(0.0);
      for (Eigen::Index t = 0; t < ws.residuals.size(); ++t)
        sum += rho_opt(ws.residuals[t] / scale);
      return sum;
    }
    return bip_mm_objective(model.y.data(), model.n, model.p, model.q, model.r, x.phi.data(),
                            x.theta.data(), x.mu, scale, ws, bound);
  }
};

// The MM criterion of estimators/mm_cost.hpp; a series with gaps runs the
// conditional recursion with gaps, whose placeholder 0 adds rho_opt(0) = 0.
struct ordinary_mm {
  estimators::mm::mean_loss reduce;

  template <typename T>
  struct workspace {
    vec_t<T> e, filled;
  };

  template <typename T>
  T operator()(const arma_model& model, const param_triple<T>& x, workspace<T>& ws) const {
    if (has_missing(model.y.data(), model.n)) {
      conditional_residuals_with_gaps(model.y.data(), model.n, model.p, model.q, model.r,
                                      x.phi.data(), x.theta.data(), x.mu, ws.e, ws.filled);
    } else {
      arma_residuals_into(model, x.phi, x.theta, x.mu, ws.e);
    }
    return reduce(model, ws.e);
  }
};

// A criterion of the shape of estimators/criterion_functor.hpp, restricted to
// the admissible region.
template <typename Criterion>
class admissible_functor {
 public:
  admissible_functor(const arma_model& model, Criterion criterion)
      : model(model), criterion(std::move(criterion)) {}

  arma_model model;
  Criterion criterion;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    values_.resize(static_cast<std::size_t>(model.p + model.q));
    for (int j = 0; j < model.p; ++j) values_[j] = value_of(blocks[0][j]);
    for (int j = 0; j < model.q; ++j) values_[model.p + j] = value_of(blocks[1][j]);
    if (!admissible(values_.data(), model.p, values_.data() + model.p, model.q)) return false;
    const param_triple<T> params = unpack_params(model, blocks);
    residual[0] = criterion(model, params, workspace_.template get<T>());
    return std::isfinite(value_of(residual[0]));
  }

 private:
  template <typename T>
  using workspace = typename Criterion::template workspace<T>;
  per_number_type<workspace> workspace_;
  mutable std::vector<double> values_;
};

}  // namespace robust
}  // namespace quorvex
