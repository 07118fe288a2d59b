// mle: the exact Gaussian likelihood with the innovation variance
// concentrated out, c = n log(sum e_t^2) + sum log F_t over the observed
// values (the Kalman filter's innovations e_t and their relative variances
// F_t, kernels/steady_state_innovations.hpp). Its least-squares form is
// e_t exp(sum log F / 2n), whose sum of squares is exp(c / n). Defined only
// where the AR part is stationary. Affine-equivariant: c(a y + b) =
// c(y) + 2 n log a. Its n terms give the log-likelihood
//   loglik = -(n / 2)(1 + log 2 pi) - (c - n log n) / 2   (statsmodels' llf).
#include <algorithm>
#include <cmath>
#include <limits>

#include "criteria/criterion.hpp"
#include "criteria/criterion_parts.hpp"
#include "kernels/kalman_likelihood.hpp"

namespace quorvex {
namespace {

constexpr double k_log_two_pi = 1.8378770664093453;

class mle_criterion final : public criterion_of_both<mle_criterion> {
 public:
  explicit mle_criterion(const arma_model& model,
                         criterion_precision precision = criterion_precision::converged)
      : criterion_of_both(model),
        state_dim_(std::max(model.p, model.q + 1)),
        precision_(precision) {}

  const criterion_facts& facts() const override { return k_mle_criterion; }
  precision_rule precision() const override { return precision_rule::observed_information; }
  int num_outputs() const override { return converged() ? model_.n : 1; }
  bool least_squares() const override { return converged(); }
  bool depends_on_params_alone() const override { return true; }
  double from_form(double f) const override {
    return converged() ? static_cast<double>(observed_) * std::log(f) : f;
  }
  double in_caller_units(double c, double scale) const override {
    return c + 2.0 * static_cast<double>(observed_) * std::log(scale);
  }
  double likelihood_terms() const override { return static_cast<double>(observed_); }
  double log_likelihood(double c) const override {
    const double n = likelihood_terms();
    return -0.5 * n * (1.0 + k_log_two_pi) - 0.5 * (c - n * std::log(n));
  }

  // n log(sum e^2) + sum log F from the filter's own sums (not through the
  // exponential of the solver form): one pass of the filter.
  double value(const arma_params& params) const override {
    if (!converged()) return criterion::value(params);
    criterion_parts::buffers<double>& b = buffers<double>();
    b.residuals.resize(model_.n);
    double sum_log_f = 0.0;
    if (!steady_state_innovations(model_.y.data(), model_.n, params.phi.data(), model_.p,
                                  params.theta.data(), model_.q, params.mu, state_dim_,
                                  b.residuals.data(), sum_log_f, b.kalman)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(observed_) * std::log(b.residuals.squaredNorm()) + sum_log_f;
  }

  template <typename T>
  bool evaluate(const T* phi, const T* theta, const T& mu, T* out) const {
    using std::exp;
    // The module's criterion: c itself, from the exact Kalman filter
    // (kernels/kalman_likelihood.hpp).
    if (!converged()) {
      return kalman_criterion(model_.y.data(), model_.n, phi, model_.p, theta, model_.q, mu,
                              state_dim_, out[0]);
    }
    // The innovations go straight into the outputs (n of them), then scaled.
    T sum_log_f(0.0);
    if (!steady_state_innovations(model_.y.data(), model_.n, phi, model_.p, theta, model_.q, mu,
                                  state_dim_, out, sum_log_f, buffers<T>().kalman)) {
      return false;
    }
    const T factor = exp(sum_log_f * (0.5 / static_cast<double>(observed_)));
    for (int t = 0; t < model_.n; ++t) out[t] = out[t] * factor;
    return true;
  }
  // Its covariance is the observed information, not a residual sandwich.
  template <typename T>
  bool recursion_residuals(const T*, const T*, const T&, T*) const {
    return false;
  }

 private:
  bool converged() const { return precision_ == criterion_precision::converged; }

  int state_dim_;
  criterion_precision precision_;
};

std::unique_ptr<criterion> make(const arma_model& model, double, double) {
  return std::make_unique<mle_criterion>(model);
}

}  // namespace

std::unique_ptr<criterion> specified_mle_criterion(const arma_model& model) {
  return std::make_unique<mle_criterion>(model, criterion_precision::specified);
}

const criterion_facts k_mle_criterion = {
    "mle", estimation_method::mle, residual_recursion::exact_filter, false, false, true, &make};

}  // namespace quorvex
