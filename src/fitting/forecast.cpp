// Forecasts from the last state, and the Gaussian filter state at given
// parameters (include/quorvex/forecast.hpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <quorvex/forecast.hpp>
#include <stdexcept>
#include <string>

#include "kernels/companion_products.hpp"
#include "kernels/conditional_residuals.hpp"
#include "kernels/integrated_state.hpp"
#include "kernels/kalman_innovations.hpp"
#include "records/allocation_limit.hpp"
#include "records/model_checks.hpp"

namespace quorvex {
namespace {

// The state needs p entries for the AR lags and q + 1 for the current innovation and its MA lags,
// so the larger of the two is taken: ARMA(1, 2) gives 3, and a model with neither part still gives
// 1.
int state_size(const arma_params& params) {
  const Eigen::Index p = params.phi.size(), q = params.theta.size();
  return static_cast<int>(std::max(p, q + 1));
}

// Both public functions call this first, before the orders are narrowed to int or used to size a
// state. An order equal to the bound is accepted.
void check_orders(const arma_params& params) {
  if (params.phi.size() > k_max_estimation_order || params.theta.size() > k_max_estimation_order) {
    throw std::invalid_argument("phi and theta may have at most " +
                                std::to_string(k_max_estimation_order) + " coefficients each.");
  }
}

}  // namespace

// Checks its arguments, then steps the state and its covariance forward without new readings,
// through the integrated form when there is differencing and the plain ARMA recursion otherwise.
// The covariance is in units of sigma^2, so sigma enters only when a standard error is written.
arma_forecast forecast_arma(const arma_params& params, double sigma, const vector& state,
                            const Eigen::MatrixXd& state_covariance, int steps, int d,
                            int seasonal_differences, int period) {
  check_orders(params);
  if (steps < 1) {
    throw std::invalid_argument("steps = " + std::to_string(steps) + " is below 1.");
  }
  // NaN is a scale that could not be computed (a degenerate series): it gives
  // NaN standard errors, not an error.
  if (sigma < 0.0 || std::isinf(sigma)) {
    throw std::invalid_argument("sigma = " + std::to_string(sigma) +
                                " is not a non-negative number.");
  }
  if (d < 0 || d > k_max_differences) {
    throw std::invalid_argument("d = " + std::to_string(d) + " is outside 0 .. " +
                                std::to_string(k_max_differences) + ".");
  }
  // A period below 2 is refused only when D is positive; with D = 0 it passes this check whatever
  // its value.
  if (seasonal_differences < 0 || seasonal_differences > k_max_differences ||
      (seasonal_differences > 0 && period < 2)) {
    throw std::invalid_argument(
        "the seasonal differences D = " + std::to_string(seasonal_differences) + " of period " +
        std::to_string(period) + " are outside D in 0 .. " + std::to_string(k_max_differences) +
        " with a period of 2 or more.");
  }
  const Eigen::VectorXd integration = integration_coefficients(d, seasonal_differences, period);
  const int degree = static_cast<int>(integration.size());
  const int needed = state_size(params) + degree;
  const Eigen::Index k = state.size();
  // A longer state is accepted. With p = q = 1 and a degree of 1, needed is 2 + 1 = 3; a state of
  // 5 entries then leaves m = 4 for the ARMA block below.
  if (k < needed) {
    throw std::invalid_argument("the state has " + std::to_string(k) + " entries; ARIMA(" +
                                std::to_string(params.phi.size()) + ", " + std::to_string(d) +
                                ", " + std::to_string(params.theta.size()) + ") needs at least " +
                                std::to_string(needed) + ".");
  }
  if (state_covariance.rows() != k || state_covariance.cols() != k) {
    throw std::invalid_argument("the state covariance is not " + std::to_string(k) + " x " +
                                std::to_string(k) + ", the size of the state.");
  }
  // Two vectors of steps doubles are returned, 16 bytes a step where a double takes 8: 1000 steps
  // ask for 16000. The check comes before either is allocated.
  check_allocation(2 * sizeof(double) * static_cast<std::uint64_t>(steps),
                   "forecasting " + std::to_string(steps) + " steps");

  const int p = static_cast<int>(params.phi.size());
  const int q = static_cast<int>(params.theta.size());
  const double c = arma_intercept(params.phi.data(), p, params.mu);
  if (degree > 0) {
    // The levels from the integrated form, whose state carries the last d
    // levels; the variance grows without bound with the horizon.
    const int m = static_cast<int>(k) - degree;
    const integrated_form form{params.phi.data(), p, m, integration, c};
    Eigen::VectorXd s = state, s_next(k), loading(m);
    Eigen::MatrixXd cov = state_covariance, predicted(k, k);
    noise_loading(params.theta.data(), q, loading);
    arma_forecast out{vector(steps), vector(steps)};
    for (int h = 0; h < steps; ++h) {
      // The state moves before it is read, so entry 0 is the forecast one step ahead, not the last
      // level. Swapping reuses the two buffers at each step.
      form.transition(s, s_next, true);
      s.swap(s_next);
      form.predict_covariance(cov, loading, predicted);
      cov.swap(predicted);
      out.mean[h] = form.level(s);
      // The floor at zero keeps the square root real after rounding. A NaN variance passes through
      // std::max in this argument order and stays visible as a NaN standard error.
      const double variance = form.level_variance(form.covariance_with_level(cov));
      out.standard_error[h] = sigma * std::sqrt(std::max(variance, 0.0));
    }
    return out;
  }
  Eigen::VectorXd a = state, a_next(k), g(k);
  Eigen::MatrixXd cov = state_covariance, f_cov(k, k), cov_next(k, k);
  noise_loading(params.theta.data(), q, g);

  arma_forecast out{vector(steps), vector(steps)};
  for (int h = 0; h < steps; ++h) {
    predict_state(params.phi.data(), p, c, a, a_next);
    a.swap(a_next);
    propagate_covariance(params.phi.data(), p, cov, f_cov, cov_next);
    cov.swap(cov_next);
    // The new innovation's variance joins after the propagation, so it is carried forward only
    // from the next step on. For an AR(1) with phi = 0.6, a loading of 1 and a zero starting
    // covariance, the variance is 1 at the first step and 0.36 + 1 = 1.36 at the second.
    cov.noalias() += g * g.transpose();
    out.mean[h] = a[0];
    // Rounding can leave a variance of exactly zero a hair below it.
    out.standard_error[h] = sigma * std::sqrt(std::max(cov(0, 0), 0.0));
  }
  return out;
}

kalman_filter_state kalman_state(const vector& y, const arma_params& params) {
  check_orders(params);
  if (y.size() == 0) throw std::invalid_argument("the series is empty.");
  // NaN has to be refused here because typed_forecast_start uses it to make the same filter skip a
  // reading, while the scale below averages over the whole series.
  for (Eigen::Index t = 0; t < y.size(); ++t) {
    if (!std::isfinite(y[t])) {
      throw std::invalid_argument("the series has a non-finite value at position " +
                                  std::to_string(t) + ".");
    }
  }
  const int p = static_cast<int>(params.phi.size());
  const int q = static_cast<int>(params.theta.size());
  const int m = state_size(params);
  kalman_innovations_path path;
  // A false return becomes an exception here, whereas typed_forecast_start passes it on as false.
  if (!kalman_innovations(y.data(), static_cast<int>(y.size()), params.phi.data(), p,
                          params.theta.data(), q, params.mu, m, path)) {
    throw std::invalid_argument(
        "the AR part is not stationary, so the Gaussian filter has no stationary start.");
  }
  kalman_filter_state out;
  // Root mean square of v_t / sqrt(f_t): errors 3 and 2 with variances 1 and 4 give sqrt((9 + 1) /
  // 2), about 2.24. It must be computed before the moves below empty path.v and path.f.
  out.sigma = std::sqrt((path.v.array().square() / path.f.array()).mean());
  out.innovations = std::move(path.v);
  out.variances = std::move(path.f);
  out.state = std::move(path.state);
  out.state_covariance = std::move(path.state_covariance);
  return out;
}

}  // namespace quorvex
