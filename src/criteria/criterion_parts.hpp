// Pieces the criteria share: their reusable storage, the M-scale solved to
// rounding in both number types, and the residuals of the two recursions on
// a series with or without gaps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "criteria/criterion.hpp"
#include "kernels/bip_recursion.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/jet.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/m_scale_to_precision.hpp"
#include "kernels/robust_filter.hpp"
#include "kernels/steady_state_innovations.hpp"
#include "kernels/workspace.hpp"

namespace quorvex {
namespace criterion_parts {

template <typename T>
struct buffers {
  vec_t<T> residuals, d, u_tilde;
  vec_t<T> filled;      // a series with gaps: the values the recursion carries
  std::vector<T> kept;  // a series with gaps: the residuals at observed values
  bip_workspace<T> bip;
  kalman_workspace<T> kalman;
  robust_filter_workspace<T> filter;
  std::vector<double> values, scratch;
  std::vector<T> scale_work;  // the median scratch of the specified M-scale
  double warm_scale = 0.0;    // the last M-scale solved, the next one's start
};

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

// The S M-scale (rho_opt_s, delta 1.625) of x[0..n), solved to rounding.
template <typename T>
T s_scale(const T* x, std::size_t n, buffers<T>& b) {
  return precise_scale(
      x, n, [](double u) { return rho_opt_s(u); }, [](double u) { return psi_opt_s(u); },
      k_opt_s_scale_delta, b.values, b.scratch, b.warm_scale);
}

// The conditional residuals of the model's series into b.residuals (a gap
// carries the recursion's prediction, kernels/gap_recursions.hpp).
template <typename T>
void conditional_residuals(const arma_model& model, bool gaps, const T* phi, const T* theta,
                           const T& mu, buffers<T>& b) {
  const double* y = model.y.data();
  if (gaps) {
    conditional_residuals_with_gaps(y, model.n, model.p, model.q, model.r, phi, theta, mu,
                                    b.residuals, b.filled);
  } else {
    conditional_residuals_into(y, model.n, model.p, model.q, model.r, phi, theta, mu, b.residuals);
  }
}

// The BIP residuals at `sigma` (double or T) into b.bip.residuals.
template <typename T, typename Sigma>
void bip_residuals(const arma_model& model, bool gaps, const T* phi, const T* theta, const T& mu,
                   const Sigma& sigma, buffers<T>& b) {
  const double* y = model.y.data();
  if (gaps) {
    bip_residuals_with_gaps(y, model.n, model.p, model.q, model.r, phi, theta, mu, sigma, b.bip,
                            b.filled);
  } else {
    bip_residuals_into(y, model.n, model.p, model.q, model.r, phi, theta, mu, sigma, b.bip);
  }
}

// The S M-scale as the module specifies it: stopped at a relative change of
// 1e-6 (kernels/m_scale.hpp).
template <typename T>
T specified_s_scale(const T* x, std::size_t n, buffers<T>& b) {
  return m_scale_of(
      x, n, [](const T& u) { return rho_opt_s(u); }, T(k_opt_s_scale_delta), b.scale_work);
}

// The S M-scale of the recursion's values at the observed entries of the
// model's series, at either precision. The module's scale takes all n
// entries, the r pre-sample zeros included. The package's takes only the
// residuals the recursion computes, t >= r: a zero there is no residual,
// and a 50 %-breakdown scale counts each one as a perfect fit, so that the
// scale falls by far more than the zeros' share suggests: at n = 144 an
// AR(13) fit's S-scale averaged 0.83 of the innovations' scale with the
// true coefficients held (0.95 for an AR(1)), and a seasonal
// ARMA(1, 0)(2, 0)_12 (25 zeros) flagged one observation in six of a clean
// series.
template <typename T>
T s_scale_of_observed(const arma_model& model, bool gaps, const vec_t<T>& values, buffers<T>& b,
                      criterion_precision precision) {
  if (precision == criterion_precision::specified) {
    if (!gaps) return specified_s_scale(values.data(), static_cast<std::size_t>(model.n), b);
    observed_entries(model.y.data(), values.data(), model.n, b.kept);
    return specified_s_scale(b.kept.data(), b.kept.size(), b);
  }
  const int r = std::min(model.r, model.n);
  if (!gaps) return s_scale(values.data() + r, static_cast<std::size_t>(model.n - r), b);
  observed_entries(model.y.data() + r, values.data() + r, model.n - r, b.kept);
  return s_scale(b.kept.data(), b.kept.size(), b);
}

}  // namespace criterion_parts

// A criterion written once for both number types: Derived's template
// members `evaluate` (the solver form) and, where its recursion is not the
// conditional one, `recursion_residuals` serve the virtual forms of double
// and jet, with storage for each number type.
template <typename Derived>
class criterion_of_both : public criterion {
 public:
  using criterion::criterion;
  // Flattened: the recursion, the loss and the M-scale inside are inlined
  // into the one call the solver makes per evaluation, as they were when the
  // criteria were one function (without it the S fits ran 4 % slower).
  [[gnu::flatten]] bool form(const double* phi, const double* theta, double mu,
                             double* out) const final {
    return self().evaluate(phi, theta, mu, out);
  }
  [[gnu::flatten]] bool form(const jet* phi, const jet* theta, const jet& mu,
                             jet* out) const final {
    return self().evaluate(phi, theta, mu, out);
  }
  bool residuals(const double* phi, const double* theta, double mu, double* out) const final {
    return self().recursion_residuals(phi, theta, mu, out);
  }
  bool residuals(const jet* phi, const jet* theta, const jet& mu, jet* out) const final {
    return self().recursion_residuals(phi, theta, mu, out);
  }

  // The conditional residuals, all n of them (the recursion of ols, s, mm).
  template <typename T>
  bool recursion_residuals(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    criterion_parts::conditional_residuals(model_, gaps_, phi, theta, mu, b);
    for (int t = 0; t < model_.n; ++t) out[t] = b.residuals[t];
    return true;
  }

 protected:
  template <typename T>
  criterion_parts::buffers<T>& buffers() const {
    return buffers_.template get<T>();
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  per_number_type<criterion_parts::buffers> buffers_;
};

// The S family (s, bs): an M-scale of residuals, carried to other units as
// a scale; to first order the M-estimator of rho_opt_s at its own scale.
template <typename Derived>
class s_scale_criterion : public criterion_of_both<Derived> {
 public:
  explicit s_scale_criterion(const arma_model& model,
                             criterion_precision precision = criterion_precision::converged)
      : criterion_of_both<Derived>(model), precision_(precision) {}
  precision_rule precision() const override { return precision_rule::m_estimator; }
  double in_caller_units(double c, double scale) const override { return c * scale; }
  m_estimator_form m_form(const vector&, double scale) const override {
    return {scale, opt_s_slopes};
  }

 protected:
  criterion_precision precision_;
};

// The MM family (mm, bmm): a sum of rho_opt of residuals at a fixed scale,
// solved as least squares in the signed roots of 2 rho_opt (n outputs, whose
// sum of squares is 2 c); with the scale carried along, c is the same in
// every unit; an M-estimator of rho_opt at the fixed scale.
// At the specified precision the form is c itself, one output.
template <typename Derived>
class rho_opt_sum_criterion : public criterion_of_both<Derived> {
 public:
  rho_opt_sum_criterion(const arma_model& model, double scale,
                        criterion_precision precision = criterion_precision::converged)
      : criterion_of_both<Derived>(model), scale_(scale), precision_(precision) {}
  precision_rule precision() const override { return precision_rule::m_estimator; }
  int num_outputs() const override { return converged() ? this->model_.n : 1; }
  bool least_squares() const override { return converged(); }
  double from_form(double f) const override { return converged() ? 0.5 * f : f; }
  double in_caller_units(double c, double) const override { return c; }
  m_estimator_form m_form(const vector&, double scale) const override {
    return {scale, opt_slopes};
  }

 protected:
  bool converged() const { return precision_ == criterion_precision::converged; }
  double scale_;
  criterion_precision precision_;
};

}  // namespace quorvex
