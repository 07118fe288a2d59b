// ftau (filtered tau): the robust filter (kernels/robust_filter.hpp) turns
// (phi, theta, mu) into prediction errors u_t with standard deviations d_t;
// with s the noise scale of the filter and a_t = d_t / s, the rescaled
// errors u~_t = u_t / a_t enter
//   c = sum_t log a_t^2 + m log(sigma_M^2 sum_t rho_tau~(u~_t / sigma_M)),
// sigma_M the bisquare M-scale of u~ solved to rounding, rho_tau~ the
// continuous tau loss, the sums over the m observed values. Its solver form
// is exp((c / m - log m) / 2). Carried to the caller's units as a
// log-likelihood, c + 2 m log(scale): the filter starts its state at zero,
// which is not equivariant, so the criterion is defined on the standardised
// series, where zero is the series' median.
//
// The filter's constants (s and its start covariance) are those of
// series/series_gaps.hpp, as the module's ftau and a fit's outputs read them.
//
// Covariance: the prediction errors u~_t of the robust filter as residuals
// (from t = 1), with the tau estimator's effective psi
//   W psi_1 + psi_2,  W = sum(2 rho_2(u) - psi_2(u) u) / sum psi_1(u) u
// (rho_1 the bisquare of the M-scale sigma_M, rho_2 the continuous tau loss;
// Yohai and Zamar's form for regression tau estimates) at sigma_M. It ignores
// the log a_t^2 term, which tends to a constant as the filter settles, and
// the filter's Huber step in the distribution of the Jacobian.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"
#include "kernels/order_statistics.hpp"
#include "series/series_gaps.hpp"

namespace quorvex {

// This criterion's row of the table of criteria (criterion.cpp).
extern const criterion_facts k_ftau_criterion;

namespace {

class ftau_criterion final : public criterion_of_both<ftau_criterion> {
 public:
  explicit ftau_criterion(const arma_model& model)
      : criterion_of_both(model), state_dim_(std::max(model.p, model.q + 1)) {
    if (model_.n > 0) constants_ = robust_filter_constants(model_.y, state_dim_);
  }
  // The module's criterion, with the module's constants.
  ftau_criterion(const arma_model& model, const ftau_module_constants& constants)
      : criterion_of_both(model),
        state_dim_(constants.state_dim),
        constants_{constants.scale, constants.start_cov},
        scale_jet_(constants.scale_jet),
        converged_(false) {}

  const criterion_facts& facts() const override { return k_ftau_criterion; }
  precision_rule precision() const override { return precision_rule::m_estimator; }
  double from_form(double f) const override {
    if (!converged_) return f;
    const double n = static_cast<double>(observed_);
    return n * (2.0 * std::log(f) + std::log(n));
  }
  double in_caller_units(double c, double scale) const override {
    return c + 2.0 * static_cast<double>(observed_) * std::log(scale);
  }
  int first_residual() const override { return 1; }

  m_estimator_form m_form(const vector& residuals, double) const override {
    std::vector<double> scratch;
    const double sigma_m = m_scale_to_precision(
        residuals.data(), static_cast<std::size_t>(residuals.size()),
        [](double v) { return rho_bisquare(v); }, psi_bisquare, k_bisquare_scale_delta, scratch);
    double numerator = 0.0, denominator = 0.0;
    for (Eigen::Index t = 0; t < residuals.size(); ++t) {
      const double u = residuals[t] / sigma_m;
      numerator += 2.0 * rho_tau_continuous(u) - tau_continuous_slopes(u).psi * u;
      denominator += bisquare_slopes(u).psi * u;
    }
    const double weight = denominator > 0.0 ? numerator / denominator : 0.0;
    return {sigma_m, [weight](double u) {
              const loss_slopes a = bisquare_slopes(u), b = tau_continuous_slopes(u);
              return loss_slopes{weight * a.psi + b.psi, weight * a.derivative + b.derivative};
            }};
  }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    using std::exp;
    using std::log;
    criterion_parts::buffers<T>& b = buffers<T>();
    if (!converged_) return module_evaluate(phi, theta, mu, b, out);
    const int n = model_.n;
    const double* y = model_.y.data();
    filter(phi, theta, mu, b);
    // The sums run over the observed values: a missing one has no
    // prediction error (the filter predicts through it).
    const double s = constants_.scale;
    int m = 0;
    T log_sum(0.0);
    for (int t = 0; t < n; ++t) {
      if (gaps_ && std::isnan(y[t])) continue;
      const T a = b.d[t] / s;
      b.u_tilde[m++] = b.residuals[t] / a;
      log_sum += log(a * a);
    }
    const T sigma_m = criterion_parts::precise_scale(
        b.u_tilde.data(), static_cast<std::size_t>(m), [](double u) { return rho_bisquare(u); },
        [](double u) { return psi_bisquare(u); }, k_bisquare_scale_delta, b.values, b.scratch,
        b.warm_scale);
    T tau_sum(0.0);
    for (int t = 0; t < m; ++t) tau_sum += rho_tau_continuous(b.u_tilde[t] / sigma_m);
    const T c = log_sum + static_cast<double>(m) * log(sigma_m * sigma_m * tau_sum);
    const double nd = static_cast<double>(m);
    out[0] = exp((c / nd - std::log(nd)) * 0.5);
    return true;
  }
  // The rescaled prediction errors u_t s / d_t.
  template <typename T>
  bool recursion_residuals(const T* phi, const T* theta, const T& mu, T* out) const {
    criterion_parts::buffers<T>& b = buffers<T>();
    filter(phi, theta, mu, b);
    for (int t = 0; t < model_.n; ++t) out[t] = b.residuals[t] * constants_.scale / b.d[t];
    return true;
  }

 private:
  // The module's Q = sum_t log a_t^2 + n log(sigma_M^2 sum_t rho_tau(u~_t /
  // sigma_M)) over all n entries (u_0 = 0, d_0 = 1 included), sigma_M the
  // M-scale of kernels/m_scale.hpp, rho_tau with its jump; the jet form runs
  // the filter at s as the jet M-scale computes it.
  template <typename T>
  bool module_evaluate(const T* phi, const T* theta, const T& mu, criterion_parts::buffers<T>& b,
                       T* out) const {
    using std::log;
    const Eigen::Index n = model_.n;
    const double s = std::is_same_v<T, double> ? constants_.scale : scale_jet_;
    b.residuals.resize(n);
    b.d.resize(n);
    b.u_tilde.resize(n);
    robust_filter_into(model_.y.data(), n, phi, model_.p, theta, model_.q, mu, state_dim_, s,
                       constants_.start_cov, b.residuals.data(), b.d.data(), b.filter);
    T log_sum(0.0);
    for (Eigen::Index t = 0; t < n; ++t) {
      const T a = b.d[t] / s;
      b.u_tilde[t] = b.residuals[t] / a;
      log_sum += log(a * a);
    }
    const T sigma_m = m_scale_of(
        b.u_tilde.data(), static_cast<std::size_t>(n), [](const T& v) { return rho_bisquare(v); },
        T(k_bisquare_scale_delta), b.scale_work);
    T tau_sum(0.0);
    for (Eigen::Index t = 0; t < n; ++t) tau_sum += rho_tau(b.u_tilde[t] / sigma_m);
    out[0] = log_sum + static_cast<double>(n) * log(sigma_m * sigma_m * tau_sum);
    return true;
  }

  template <typename T>
  void filter(const T* phi, const T* theta, const T& mu, criterion_parts::buffers<T>& b) const {
    const int n = model_.n;
    b.residuals.resize(n);
    b.d.resize(n);
    b.u_tilde.resize(n);
    robust_filter_into(model_.y.data(), n, phi, model_.p, theta, model_.q, mu, state_dim_,
                       constants_.scale, constants_.start_cov, b.residuals.data(), b.d.data(),
                       b.filter, gaps_);
  }

  int state_dim_;
  filter_constants constants_;
  double scale_jet_ = 0.0;  // the module's s as the jet evaluation uses it
  bool converged_ = true;
};

std::unique_ptr<criterion> make(const arma_model& model, double, double) {
  return std::make_unique<ftau_criterion>(model);
}

}  // namespace

ftau_module_constants ftau_module_constants_of(const arma_model& model) {
  ftau_module_constants out;
  out.state_dim = std::max(model.p, model.q + 1);
  const Eigen::Index n = std::max(0, model.n);
  const Eigen::VectorXd y = model.y.head(n);
  if (n > 0) {
    std::vector<double> sorted(y.data(), y.data() + n);
    const double med = median_in_place(sorted.begin(), sorted.end());
    const Eigen::VectorXd centred = y.array() - med;
    const jet_vector centred_jet = centred.cast<jet>();
    std::vector<double> scratch;
    std::vector<jet> jet_scratch;
    out.scale = m_scale_of(
        centred.data(), centred.size(), [](double v) { return rho_bisquare(v); },
        k_bisquare_scale_delta, scratch);
    out.scale_jet =
        m_scale_of(
            centred_jet.data(), centred_jet.size(), [](const jet& v) { return rho_bisquare(v); },
            jet(k_bisquare_scale_delta), jet_scratch)
            .a;
  }
  out.start_cov = robust_autocovariance_matrix(y, out.state_dim, out.state_dim, out.scale);
  return out;
}

std::unique_ptr<criterion> specified_ftau_criterion(const arma_model& model,
                                                    const ftau_module_constants& constants) {
  return std::make_unique<ftau_criterion>(model, constants);
}

const criterion_facts k_ftau_criterion = {
    "ftau", estimation_method::ftau, residual_recursion::robust_filter, true, false, false, &make};

}  // namespace quorvex
