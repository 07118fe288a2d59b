/*
 * Evaluates the criterion of an estimation stage at given parameters. The free functions pick the
 * stage, standardise the series, run a stage_functor on it and convert the result back to the
 * units of the series; the exact likelihood of a plain series goes straight to the Kalman filter
 * instead. The functor fixes what depends on the series alone when it is built, then turns
 * residuals or a single scalar into the criterion. A failed evaluation comes back as NaN, not as
 * an exception.
 */
#include "fitting/stage_criteria.hpp"

#include <algorithm>
#include <stdexcept>

#include "estimators/standardise.hpp"
#include "kernels/order_statistics.hpp"
#include "records/model_checks.hpp"

namespace quorvex {

stage_kind stage_from_name(const std::string& name) {
  if (name == "ols") return stage_kind::ols;
  if (name == "mle") return stage_kind::mle;
  if (name == "s") return stage_kind::s;
  if (name == "bs") return stage_kind::bs;
  if (name == "mm") return stage_kind::mm;
  if (name == "bmm") return stage_kind::bmm;
  if (name == "ftau") return stage_kind::ftau;
  throw std::invalid_argument("unknown stage \"" + name +
                              "\": expected one of ols, mle, s, bs, mm, bmm, ftau.");
}

// A method without a stage of its own leaves the switch through default and reaches the throw.
stage_kind stage_of(estimation_method method) {
  switch (method) {
    case estimation_method::ols:
      return stage_kind::ols;
    case estimation_method::mle:
      return stage_kind::mle;
    case estimation_method::s:
      return stage_kind::s;
    case estimation_method::bs:
      return stage_kind::bs;
    case estimation_method::mm:
      return stage_kind::mm;
    case estimation_method::bmm:
      return stage_kind::bmm;
    case estimation_method::ftau:
      return stage_kind::ftau;
    default:
      break;
  }
  throw std::invalid_argument("the Hannan-Rissanen start has no criterion.");
}

bool stage_has_fixed_scale(stage_kind stage) {
  return stage == stage_kind::mm || stage == stage_kind::bmm;
}

// For these stages the squared outputs of the functor are summed to give the form; the others
// deliver the form itself as their single output.
bool stage_is_least_squares(stage_kind stage) {
  return stage == stage_kind::ols || stage == stage_kind::mle || stage == stage_kind::mm ||
         stage == stage_kind::bmm;
}

double stage_criterion(const arma_model& model, stage_kind stage, double fixed_scale,
                       const arma_params& params) {
  const unit_change units = standardising_units(model);
  const arma_model standard = standardised(model, units);
  const solve_coordinates plain{model.p, model.q, false, false};
  // fixed_scale arrives in the units of the series, so it is divided by the same factor as the
  // observations.
  const double c = stage_functor(standard, stage, fixed_scale / units.scale, plain)
                       .criterion(to_standard(params, units));
  const double n = static_cast<double>(observed_count(model.y.head(model.n)));
  // Undoes the standardisation according to how each criterion scales. With units.scale = 2, an
  // OLS value of 3 becomes 12 and an S value of 3 becomes 6, while a likelihood over n = 100 gains
  // 200 log 2, about 138.6. MM and BMM depend only on residuals relative to the fixed scale, so
  // they need no change.
  switch (stage) {
    case stage_kind::ols:
      return c * units.scale * units.scale;
    case stage_kind::mle:
    case stage_kind::ftau:
      return c + 2.0 * n * std::log(units.scale);
    case stage_kind::s:
    case stage_kind::bs:
      return c * units.scale;
    default:
      return c;
  }
}

double series_criterion(const vector& y, int p, int q, stage_kind stage, double fixed_scale,
                        const arma_params& params) {
  // Negative orders take this road too, so that check_model sees them before they are used as
  // sizes.
  if (stage != stage_kind::mle || p < 0 || q < 0) {
    const arma_model model(y, p, q);
    check_model(model);
    return stage_criterion(model, stage, fixed_scale, params);
  }
  if (y.size() == 0) {
    throw std::invalid_argument("the series y is empty: a model needs at least one observation.");
  }
  // The filter reads p and q values through raw pointers, so the lengths must agree before the
  // call.
  if (params.phi.size() != p || params.theta.size() != q) {
    throw std::invalid_argument("phi and theta must hold p and q values.");
  }
  const int n = static_cast<int>(y.size());
  kalman_workspace<double> workspace;
  vector e(n);
  double sum_log_f = 0.0;
  // Runs on the series as given, so the result needs no change of units. The state dimension
  // max(p, q + 1) is the one stage_functor uses.
  if (!steady_state_innovations(y.data(), n, params.phi.data(), p, params.theta.data(), q,
                                params.mu, std::max(p, q + 1), e.data(), sum_log_f, workspace)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return static_cast<double>(observed_count(y)) * std::log(e.squaredNorm()) + sum_log_f;
}

stage_functor::stage_functor(const arma_model& model, stage_kind stage, double fixed_scale,
                             const solve_coordinates& coordinates)
    : model_(model),
      stage_(stage),
      fixed_scale_(fixed_scale),
      coordinates_(coordinates),
      state_dim_(std::max(model.p, model.q + 1)) {
  model_.y = model.y.head(model.n);
  observed_ = observed_count(model_.y);
  if (stage_ == stage_kind::ftau && model_.n > 0) {
    // The series' own scale, a constant of the criterion: m_scale.hpp's value,
    // as the module's ftau uses it.
    std::vector<double> sorted(model_.y.data(), model_.y.data() + model_.n);
    // The median is taken in place on a copy, which leaves the time order of model_.y intact for
    // the centring and the autocovariances.
    const double median = median_in_place(sorted.begin(), sorted.end());
    const Eigen::VectorXd centred = model_.y.array() - median;
    std::vector<double> scratch;
    series_scale_ = m_scale_of(
        centred.data(), static_cast<std::size_t>(centred.size()),
        [](double v) { return rho_bisquare(v); }, k_bisquare_scale_delta, scratch);
    // Depends on the series but not on the parameters, so it is computed once here and stays the
    // same for every evaluation.
    start_cov_ = robust_autocovariance_matrix(model_.y, state_dim_, state_dim_, series_scale_);
  }
}

// OLS gives no output for the first r observations, and the bound at 0 covers a series shorter
// than that.
int stage_functor::num_outputs() const {
  switch (stage_) {
    case stage_kind::ols:
      return std::max(model_.n - model_.r, 0);
    case stage_kind::mle:
    case stage_kind::mm:
    case stage_kind::bmm:
      return model_.n;
    default:
      return 1;
  }
}

// Each map increases with f when n > 0, so minimising the form minimises the criterion. For ftau
// it equals n log(n f^2): n = 100 and f = 0.5 give 100 log 25, about 321.9.
double stage_functor::criterion_from_form(double f) const {
  const double n = static_cast<double>(observed_);
  switch (stage_) {
    case stage_kind::mle:
      return n * std::log(f);
    case stage_kind::mm:
    case stage_kind::bmm:
      return 0.5 * f;
    case stage_kind::ftau:
      return n * (2.0 * std::log(f) + std::log(n));
    default:
      return f;
  }
}

double stage_functor::criterion(const arma_params& params) const {
  if (stage_ == stage_kind::mle) {
    // n log(sum e^2) + sum log F from the filter's own sums (not through the
    // exponential of the solver form): one pass of the filter.
    stage_detail::buffers<double>& b = buffers_.get<double>();
    b.residuals.resize(model_.n);
    double sum_log_f = 0.0;
    if (!steady_state_innovations(model_.y.data(), model_.n, params.phi.data(), model_.p,
                                  params.theta.data(), model_.q, params.mu, state_dim_,
                                  b.residuals.data(), sum_log_f, b.kalman)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(observed_) * std::log(b.residuals.squaredNorm()) + sum_log_f;
  }
  // At least one slot is kept, starting at zero, so an OLS series with no residuals still has
  // valid storage to pass on.
  std::vector<double> out(static_cast<std::size_t>(std::max(num_outputs(), 1)));
  if (!evaluate(params.phi.data(), params.theta.data(), params.mu, out.data())) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (!stage_is_least_squares(stage_)) return criterion_from_form(out[0]);
  double total = 0.0;
  for (double v : out) total += v * v;
  return criterion_from_form(total);
}

}  // namespace quorvex
