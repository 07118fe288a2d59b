// The criteria the package's solver minimises, one per estimation stage, in
// the form the solver sees and as the estimator's own number.
//
// Stage    criterion c (the estimator's own number)            solver form f
// ols      sum_t e_t^2 (conditional residuals, t >= r)         sum of squares of e_t
// mle      n log(sum e_t^2) + sum log F_t (exact likelihood)   sum of squares of
//                                                              e_t exp(sum log F / 2n): exp(c / n)
// s        M-scale of the n conditional residuals              c
//          (rho_opt_s, delta 1.625), solved to rounding
// bs       M-scale of the BIP residuals at sigma_b, likewise   c
// mm       (1 / (n - p)) sum_t rho_opt(e_t / sigma)            sum of squares of
//          at a fixed sigma                                    sign(u) sqrt(2 rho_opt(u) / m),
//                                                              m = n - p: 2 c
// bmm      sum_t rho_opt(a_t / sigma), BIP residuals a_t       sum of squares of
//          at a fixed sigma                                    sign(u) sqrt(2 rho_opt(u)): 2 c
// ftau     sum log a_t^2 + n log(sigma_M^2 sum rho_tau~(u~_t / sigma_M))
//                                                              exp((c / n - log n) / 2)
//
// These are the criteria of the estimators of src/estimators with two
// changes that make "converged" mean "at a minimum":
//   - every M-scale inside a criterion is solved to rounding
//     (kernels/m_scale_to_precision.hpp) instead of to 1e-6, whose staircase
//     no solver can descend below 1e-6 relative;
//   - ftau's loss is continuous: rho_tau~(x) = rho_tau(min(|x|, x*)) with
//     x* = 2.788866755 the point where the polynomial of rho_tau peaks
//     (0.96790123). The module's rho_tau jumps from that polynomial to 1 at
//     2.8, so its criterion drops by a finite amount whenever a residual
//     crosses 2.8 and has no minimum a local search could not improve.
//     Multiplying the loss by a constant only adds a constant to c, so the
//     continuous loss is the module's with its outer value lowered from 1 to
//     the polynomial's peak; the two differ only for |x| > x*.
// Where a least-squares form exists (ols, mle, mm, bmm), the solver runs
// Levenberg-Marquardt on it: the exact likelihood is a nonlinear least
// squares problem in e_t (prod F_t)^(1/2n), and the bounded losses in their
// signed square roots (u itself for |u| <= 2).
//
// The functor evaluates f (its outputs: one value, or the residuals of the
// least-squares form) from the solver's coordinates x (solve_coordinates.hpp)
// for double and jet; `criterion` gives c at a parameter set in double.
#pragma once

#include <ceres/jet.h>

#include <cmath>
#include <limits>
#include <quorvex/records.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "estimators/bip_objectives.hpp"
#include "estimators/param_blocks.hpp"
#include "fitting/solve_coordinates.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/jet.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/m_scale_to_precision.hpp"
#include "kernels/robust_filter.hpp"
#include "kernels/steady_state_innovations.hpp"
#include "kernels/workspace.hpp"

namespace quorvex {

enum class stage_kind { ols, mle, s, bs, mm, bmm, ftau };

// "ols", "mle", "s", "bs", "mm", "bmm", "ftau" (the estimation_method names of
// the stages). Throws std::invalid_argument for any other name.
stage_kind stage_from_name(const std::string& name);
stage_kind stage_of(estimation_method method);
// Whether the stage's criterion has a fixed scale (mm, bmm).
bool stage_has_fixed_scale(stage_kind stage);
bool stage_is_least_squares(stage_kind stage);

namespace stage_detail {

// The full-precision M-scale, double and jet forms with one signature,
// started from the last solution (`warm`, updated; 0 for none).
template <typename Rho, typename Psi>
double precise_scale(const double* x, std::size_t n, Rho rho, Psi psi, double delta,
                     std::vector<double>&, std::vector<double>& scratch, double& warm) {
  const double s = m_scale_to_precision(x, n, rho, psi, delta, scratch, nullptr, warm);
  warm = s;
  return s;
}
template <typename Rho, typename Psi, int N>
ceres::Jet<double, N> precise_scale(const ceres::Jet<double, N>* x, std::size_t n, Rho rho, Psi psi,
                                    double delta, std::vector<double>& values,
                                    std::vector<double>& scratch, double& warm) {
  const ceres::Jet<double, N> s =
      m_scale_to_precision(x, n, rho, psi, delta, values, scratch, warm);
  warm = s.a;
  return s;
}

template <typename T>
struct buffers {
  vec_t<T> phi, theta, work, residuals, d, u_tilde;
  vec_t<T> filled;      // a series with gaps: the values the recursion carries
  std::vector<T> kept;  // a series with gaps: the residuals at observed values
  bip_workspace<T> bip;
  kalman_workspace<T> kalman;
  robust_filter_workspace<T> filter;
  std::vector<double> values, scratch;
  double warm_scale = 0.0;  // the last M-scale solved, the next one's start
};

}  // namespace stage_detail

// The values of y that are observed (not NaN): the n of the likelihood of a
// series with gaps.
inline int observed_count(const vector& y) {
  int count = 0;
  for (Eigen::Index t = 0; t < y.size(); ++t) count += std::isnan(y[t]) ? 0 : 1;
  return count;
}

// The criterion c of a stage at params, all in the caller's units, as the
// fitting road minimises it: on the standardised copy of the model (centred on
// its median mu, divided by its M-scale sigma, see estimators/standardise.hpp)
// and carried back to the caller's units, c_std SS scale^2 for ols, c_std
// scale for the scales s and bs, c_std + 2 n log(scale) for mle and ftau, c_std
// itself for mm and bmm. For all criteria but ftau this is the criterion on
// the caller's series up to rounding; ftau's robust filter starts its state at
// zero, which is not equivariant, so its criterion is defined on the
// standardised series, where zero is the series' median.
double stage_criterion(const arma_model& model, stage_kind stage, double fixed_scale,
                       const arma_params& params);

// The same criterion of a series y for the orders (p, q), without a model
// record where the stage does not need one: mle's exact likelihood is
// affine-equivariant with c(a y + b) = c(y) + 2 n log a, so its value in the
// caller's units is that of the filter run on y itself, to rounding, and no
// median, M-scale or standardised copy is made. Other stages build the model
// (check_model's errors) and go through stage_criterion.
double series_criterion(const vector& y, int p, int q, stage_kind stage, double fixed_scale,
                        const arma_params& params);

class stage_functor {
 public:
  // The stage's criterion on `model` (a model in any units). fixed_scale is
  // the scale of mm and bmm in the model's units (ignored otherwise).
  stage_functor(const arma_model& model, stage_kind stage, double fixed_scale,
                const solve_coordinates& coordinates);

  stage_kind stage() const { return stage_; }
  const solve_coordinates& coordinates() const { return coordinates_; }
  const arma_model& model() const { return model_; }
  // Outputs of one evaluation: n - r residuals (ols), n (mle, mm, bmm), or 1.
  int num_outputs() const;

  // The solver form at x. Returns false outside the criterion's domain (a
  // non-stationary AR part for mle).
  template <typename T>
  bool operator()(T const* const* blocks, T* out) const;

  // The estimator's criterion c at a parameter set on this functor's model,
  // in double; NaN outside its domain.
  double criterion(const arma_params& params) const;
  // c from the solver form f.
  double criterion_from_form(double f) const;

 private:
  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const;

  arma_model model_;
  // The observed values of the series (missing ones, NaN, are skipped:
  // kernels/gap_recursions.hpp), and whether any is missing.
  int observed_ = 0;
  bool gaps_ = false;
  stage_kind stage_;
  double fixed_scale_;
  solve_coordinates coordinates_;
  int state_dim_;
  double series_scale_ = 0.0;  // ftau: bisquare M-scale of the centred series
  Eigen::MatrixXd start_cov_;  // ftau: start covariance of the robust filter
  per_number_type<stage_detail::buffers> buffers_;
};

template <typename T>
bool stage_functor::operator()(T const* const* blocks, T* out) const {
  stage_detail::buffers<T>& b = buffers_.get<T>();
  const int p = model_.p, q = model_.q;
  b.phi.resize(p);
  b.theta.resize(q);
  b.work.resize(std::max(std::max(p, q), 1));
  T mu(0.0);
  coordinates_.to_params(blocks[0], b.phi.data(), b.theta.data(), mu, b.work.data());
  return evaluate(b.phi.data(), b.theta.data(), mu, out);
}

template <typename T>
bool stage_functor::evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
  using std::exp;
  using std::log;
  stage_detail::buffers<T>& b = buffers_.get<T>();
  const int n = model_.n, p = model_.p, q = model_.q, r = model_.r;
  const double* y = model_.y.data();
  switch (stage_) {
    case stage_kind::ols: {
      if (gaps_) {
        conditional_residuals_with_gaps(y, n, p, q, r, phi, theta, mu, b.residuals, b.filled);
      } else {
        conditional_residuals_into(y, n, p, q, r, phi, theta, mu, b.residuals);
      }
      for (int t = r; t < n; ++t) out[t - r] = b.residuals[t];
      return true;
    }
    case stage_kind::mle: {
      // The innovations go straight into the outputs (n of them), then scaled.
      T sum_log_f(0.0);
      if (!steady_state_innovations(y, n, phi, p, theta, q, mu, state_dim_, out, sum_log_f,
                                    b.kalman)) {
        return false;
      }
      const T factor = exp(sum_log_f * (0.5 / static_cast<double>(observed_)));
      for (int t = 0; t < n; ++t) out[t] = out[t] * factor;
      return true;
    }
    case stage_kind::mm: {
      if (gaps_) {
        conditional_residuals_with_gaps(y, n, p, q, r, phi, theta, mu, b.residuals, b.filled);
      } else {
        conditional_residuals_into(y, n, p, q, r, phi, theta, mu, b.residuals);
      }
      const double inverse_scale = 1.0 / fixed_scale_;
      const double weight = 1.0 / std::sqrt(static_cast<double>(observed_ - p));
      for (int t = 0; t < n; ++t)
        out[t] = signed_root_rho_opt(b.residuals[t] * inverse_scale) * weight;
      return true;
    }
    case stage_kind::bmm: {
      if (gaps_) {
        bip_residuals_with_gaps(y, n, p, q, r, phi, theta, mu, fixed_scale_, b.bip, b.filled);
      } else {
        bip_residuals_into(y, n, p, q, r, phi, theta, mu, fixed_scale_, b.bip);
      }
      const double inverse_scale = 1.0 / fixed_scale_;
      for (int t = 0; t < n; ++t) out[t] = signed_root_rho_opt(b.bip.residuals[t] * inverse_scale);
      return true;
    }
    case stage_kind::s: {
      const T* e = b.residuals.data();
      std::size_t count = static_cast<std::size_t>(n);
      if (gaps_) {
        // The M-scale of the residuals at the observed values.
        conditional_residuals_with_gaps(y, n, p, q, r, phi, theta, mu, b.residuals, b.filled);
        observed_entries(y, b.residuals.data(), n, b.kept);
        e = b.kept.data();
        count = b.kept.size();
      } else {
        conditional_residuals_into(y, n, p, q, r, phi, theta, mu, b.residuals);
        e = b.residuals.data();
      }
      out[0] = stage_detail::precise_scale(
          e, count, [](double u) { return rho_opt_s(u); }, psi_opt_s, k_opt_s_scale_delta, b.values,
          b.scratch, b.warm_scale);
      return true;
    }
    case stage_kind::bs: {
      const T sigma_b = bip_sigma(p, q, phi, theta, model_.sigma, b.bip.weights);
      const T* a = b.bip.residuals.data();
      std::size_t count = static_cast<std::size_t>(n);
      if (gaps_) {
        bip_residuals_with_gaps(y, n, p, q, r, phi, theta, mu, sigma_b, b.bip, b.filled);
        observed_entries(y, b.bip.residuals.data(), n, b.kept);
        a = b.kept.data();
        count = b.kept.size();
      } else {
        bip_residuals_into(y, n, p, q, r, phi, theta, mu, sigma_b, b.bip);
        a = b.bip.residuals.data();
      }
      out[0] = stage_detail::precise_scale(
          a, count, [](double u) { return rho_opt_s(u); }, psi_opt_s, k_opt_s_scale_delta, b.values,
          b.scratch, b.warm_scale);
      return true;
    }
    case stage_kind::ftau: {
      b.residuals.resize(n);
      b.d.resize(n);
      b.u_tilde.resize(n);
      const double s = series_scale_;
      robust_filter_into(y, n, phi, p, theta, q, mu, state_dim_, s, start_cov_, b.residuals.data(),
                         b.d.data(), b.filter, gaps_);
      // The sums run over the observed values: a missing one has no
      // prediction error (the filter predicts through it).
      int m = 0;
      T log_sum(0.0);
      for (int t = 0; t < n; ++t) {
        if (gaps_ && std::isnan(y[t])) continue;
        const T a = b.d[t] / s;
        b.u_tilde[m++] = b.residuals[t] / a;
        log_sum += log(a * a);
      }
      const T sigma_m = stage_detail::precise_scale(
          b.u_tilde.data(), static_cast<std::size_t>(m), [](double u) { return rho_bisquare(u); },
          psi_bisquare, k_bisquare_scale_delta, b.values, b.scratch, b.warm_scale);
      T tau_sum(0.0);
      for (int t = 0; t < m; ++t) tau_sum += rho_tau_continuous(b.u_tilde[t] / sigma_m);
      const T c = log_sum + static_cast<double>(m) * log(sigma_m * sigma_m * tau_sum);
      const double nd = static_cast<double>(m);
      out[0] = exp((c / nd - std::log(nd)) * 0.5);
      return true;
    }
  }
  return false;
}

}  // namespace quorvex
