#include "fitting/fit_outputs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "criteria/criterion.hpp"
#include "estimators/param_blocks.hpp"
#include "fitting/forecast_start.hpp"
#include "kernels/bip_recursion.hpp"
#include "kernels/cleaning_filter.hpp"
#include "kernels/companion_products.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/kalman_innovations.hpp"
#include "kernels/losses.hpp"
#include "kernels/recursion_state.hpp"
#include "kernels/robust_filter.hpp"
#include "kernels/tau_scale.hpp"
#include "series/series_gaps.hpp"

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// One recursion's reading of the series. residuals and scores are NaN where
// the recursion defines no residual; candidates hold the value that replaces
// an observation once it is flagged.
struct recursion_outputs {
  double sigma = k_nan;
  vector residuals, scores, candidates;
  vector state;
  Eigen::MatrixXd state_covariance;
};

int state_dimension(const arma_model& model) { return std::max(model.p, model.q + 1); }

// y - e + sigma psi_opt(e / sigma): the observation with its residual bounded.
double bounded_value(double y, double e, double sigma) {
  return y - e + sigma * psi_opt(e / sigma);
}

recursion_outputs conditional_outputs(const arma_model& model, const fit_report& report,
                                      double scale) {
  const int n = model.n, r = model.r;
  // A series with gaps: the recursion carries its prediction at a gap
  // (kernels/gap_recursions.hpp), where it has no residual.
  const bool gaps = has_missing(model.y.data(), n);
  vector e, filled;
  if (gaps) {
    conditional_residuals_with_gaps(model.y.data(), n, model.p, model.q, r, report.phi.data(),
                                    report.theta.data(), report.mu, e, filled);
  } else {
    e = arma_residuals<double>(model, report.phi, report.theta, report.mu);
  }
  recursion_outputs out;
  if (std::isnan(scale)) {
    double sum = 0.0;
    int count = 0;
    for (int t = r; t < n; ++t) {
      if (gaps && std::isnan(model.y[t])) continue;
      sum += e[t] * e[t];
      ++count;
    }
    scale = std::sqrt(sum / static_cast<double>(count));
  }
  out.sigma = scale;
  out.residuals = vector::Constant(n, k_nan);
  out.scores = vector::Constant(n, k_nan);
  out.candidates = gaps ? filled : vector(model.y.head(n));
  for (int t = r; t < n; ++t) {
    if (gaps && std::isnan(model.y[t])) continue;
    out.residuals[t] = e[t];
    out.scores[t] = e[t] / scale;
    out.candidates[t] = bounded_value(model.y[t], e[t], scale);
  }
  const int k = state_dimension(model);
  out.state = recursion_state(gaps ? filled : vector(model.y.head(n)), e, report.phi.data(),
                              model.p, report.theta.data(), model.q, k);
  // The recursion takes the state at the last reading as known; through the
  // gaps after it (a series ending in missing values, a stuck run at its end
  // fitted as gaps) the state is a prediction whose error grows as the
  // forecast's does: P <- F P F' + g g' at each of them, from P = 0.
  out.state_covariance = Eigen::MatrixXd::Zero(k, k);
  if (gaps) {
    vec_t<double> loading(k);
    noise_loading(report.theta.data(), model.q, loading);
    Eigen::MatrixXd f_p(k, k), next(k, k);
    for (int t = n - 1; t >= 0 && std::isnan(model.y[t]); --t) {
      predict_covariance(report.phi.data(), model.p, model.q, loading, out.state_covariance, f_p,
                         next);
      out.state_covariance.swap(next);
    }
  }
  return out;
}

// The robust filter at the estimates, as the filtered tau criterion runs it:
// noise scale s = M-scale of the median-centred series, start covariance from
// its clipped autocovariances.
struct filter_run {
  double s = k_nan;
  vector u, d, level;  // prediction errors, their standard deviations, filtered levels
  vector state;
  Eigen::MatrixXd state_covariance;  // in units of s^2
};

filter_run run_robust_filter(const arma_model& model, const fit_report& report) {
  const bool gaps = has_missing(model.y.data(), model.n);
  const int n = model.n, k = state_dimension(model);
  filter_run run;
  const filter_constants constants = robust_filter_constants(model.y.head(n), k);
  run.s = constants.scale;
  run.u.resize(n);
  run.d.resize(n);
  robust_filter_workspace<double> ws;
  robust_filter_into(model.y.data(), n, report.phi.data(), model.p, report.theta.data(), model.q,
                     report.mu, k, run.s, constants.start_cov, run.u.data(), run.d.data(), ws,
                     gaps);
  run.level = model.y.head(n);
  for (int t = 1; t < n; ++t) {
    // A missing value keeps NaN here; the cleaning filter gives its prediction.
    if (gaps && std::isnan(model.y[t])) continue;
    // alpha_t[0] = alpha-_t[0] + psi_H(r) d_t with alpha-_t[0] = y_t - u_t.
    const double ratio = run.u[t] / run.d[t];
    const double psi = std::clamp(ratio, -k_filter_huber, k_filter_huber);
    run.level[t] = model.y[t] - run.u[t] + psi * run.d[t];
  }
  if (n > 1) {
    run.state = ws.alpha;
    run.state_covariance = ws.cov / (run.s * run.s);
  } else {
    run.state = vector::Zero(k);
    run.state_covariance = constants.start_cov / (run.s * run.s);
  }
  return run;
}

// Replaces the cleaned values and the state (and, with `scores`, the scores)
// by those of the cleaning filter at the estimates and scale of the fit.
// Leaves the outputs as they are where the AR part is not stationary (the
// filter has no stationary start there).
void clean_with_filter(const arma_model& model, const fit_report& report, bool scores,
                       recursion_outputs& out) {
  cleaning_filter_path path;
  if (!(out.sigma > 0.0) ||
      !cleaning_filter(model.y.data(), model.n, report.phi.data(), model.p, report.theta.data(),
                       model.q, report.mu, state_dimension(model), out.sigma, path)) {
    return;
  }
  if (scores) out.scores = path.v.array() / (out.sigma * path.f.array().sqrt());
  out.candidates = std::move(path.level);
  out.state = std::move(path.state);
  out.state_covariance = std::move(path.state_covariance);
}

recursion_outputs robust_filter_outputs(const arma_model& model, const fit_report& report) {
  const filter_run run = run_robust_filter(model, report);
  const int n = model.n;
  // u~_t = u_t / a_t with a_t = d_t / s, over all n entries as the criterion
  // takes them (u_0 = 0, d_0 = 1); a missing value has none.
  vector rescaled(n);
  for (int t = 0; t < n; ++t) rescaled[t] = run.u[t] * run.s / run.d[t];
  std::vector<double> kept;
  observed_entries(model.y.data(), rescaled.data(), n, kept);
  recursion_outputs out;
  out.sigma = tau_scale(kept.data(), kept.size());
  out.residuals = vector::Constant(n, k_nan);
  out.scores = vector::Constant(n, k_nan);
  for (int t = 1; t < n; ++t) {
    if (std::isnan(model.y[t])) continue;
    out.residuals[t] = run.u[t];
    out.scores[t] = rescaled[t] / out.sigma;
  }
  out.candidates = run.level;
  out.state = run.state;
  out.state_covariance = run.state_covariance;
  clean_with_filter(model, report, false, out);
  return out;
}

recursion_outputs bip_outputs(const arma_model& model, const fit_report& report, double scale) {
  const int n = model.n, r = model.r;
  bip_workspace<double> ws;
  const bool gaps = has_missing(model.y.data(), n);
  vector filled;
  if (gaps) {
    bip_residuals_with_gaps(model.y.data(), n, model.p, model.q, r, report.phi.data(),
                            report.theta.data(), report.mu, scale, ws, filled);
  } else {
    bip_residuals_into(model.y.data(), n, model.p, model.q, r, report.phi.data(),
                       report.theta.data(), report.mu, scale, ws);
  }
  const vector& a = ws.residuals;
  recursion_outputs out;
  out.sigma = scale;
  out.residuals = vector::Constant(n, k_nan);
  out.scores = vector::Constant(n, k_nan);
  // The recursion feeds forward the cleaned values y - a + sigma psi(a / sigma)
  // and the bounded residuals sigma psi(a / sigma); the state is made of them.
  // At a gap the recursion carries its prediction (gap_recursions.hpp).
  vector cleaned = gaps ? filled : vector(model.y.head(n)), bounded = vector::Zero(n);
  for (int t = r; t < n; ++t) {
    if (gaps && std::isnan(model.y[t])) continue;
    out.residuals[t] = a[t];
    out.scores[t] = a[t] / scale;
    bounded[t] = scale * psi_opt(a[t] / scale);
    cleaned[t] = model.y[t] - a[t] + bounded[t];
  }
  out.candidates = cleaned;
  const int k = state_dimension(model);
  out.state = recursion_state(cleaned, bounded, report.phi.data(), model.p, report.theta.data(),
                              model.q, k);
  out.state_covariance = Eigen::MatrixXd::Zero(k, k);
  // The cleaned values and the forecast state from the cleaning filter at the
  // BIP scale, as for the other robust fits: its look-back keeps a genuine
  // shock that the BIP recursion, which has none, would clean away.
  clean_with_filter(model, report, true, out);
  return out;
}

bool gaussian_filter_outputs(const arma_model& model, const fit_report& report,
                             recursion_outputs& out) {
  const int n = model.n;
  kalman_innovations_path path;
  if (!kalman_innovations(model.y.data(), n, report.phi.data(), model.p, report.theta.data(),
                          model.q, report.mu, state_dimension(model), path)) {
    return false;
  }
  // Over the observed values: a missing one (NaN) has no prediction error.
  const Eigen::ArrayXd standardised = path.v.array().square() / path.f.array();
  const Eigen::Index observed = (standardised == standardised).count();
  out.sigma = observed == n ? std::sqrt(standardised.mean())
                            : std::sqrt(standardised.isNaN().select(0.0, standardised).sum() /
                                        static_cast<double>(observed));
  out.residuals = path.v;
  out.scores.resize(n);
  out.candidates.resize(n);
  for (int t = 0; t < n; ++t) {
    const double sd = out.sigma * std::sqrt(path.f[t]);
    out.scores[t] = path.v[t] / sd;
    out.candidates[t] =
        std::isnan(model.y[t]) ? path.predicted[t] : bounded_value(model.y[t], path.v[t], sd);
  }
  out.state = std::move(path.state);
  out.state_covariance = std::move(path.state_covariance);
  return true;
}

// The outputs of the recursion of the fit's stage (criteria/criterion.hpp);
// a report whose stage has no criterion (the Hannan-Rissanen start) reads
// the conditional recursion, cleaned when its method is robust.
recursion_outputs read_recursion(const arma_model& model, const estimate_outcome& outcome,
                                 const fit_report& report, bool robust_method) {
  const criterion_facts* stage = find_criterion(report.stage);
  const residual_recursion recursion =
      stage != nullptr ? stage->recursion : residual_recursion::conditional;
  switch (recursion) {
    case residual_recursion::exact_filter: {
      recursion_outputs out;
      // The estimates are stationary (the likelihood exists nowhere else);
      // the conditional reading covers a report that says otherwise.
      if (gaussian_filter_outputs(model, report, out)) return out;
      return conditional_outputs(model, report, k_nan);
    }
    case residual_recursion::robust_filter:
      return robust_filter_outputs(model, report);
    case residual_recursion::bip: {
      double scale = outcome.scale;
      if (std::isnan(scale)) {
        std::vector<double> weights;
        scale = bip_sigma(model.p, model.q, report.phi.data(), report.theta.data(), model.sigma,
                          weights);
      }
      return bip_outputs(model, report, scale);
    }
    case residual_recursion::conditional:
      break;
  }
  recursion_outputs out = conditional_outputs(model, report, outcome.scale);
  // Conditional residuals carry an outlier into the residuals after it, so the
  // robust conditional fits take their scores from the cleaning filter.
  if (stage != nullptr ? stage->robust : robust_method) clean_with_filter(model, report, true, out);
  return out;
}

}  // namespace

void describe_fit(const arma_model& model, const estimate_outcome& outcome, double threshold,
                  bool robust_method, fit_report& report) {
  const int n = model.n;
  recursion_outputs out = read_recursion(model, outcome, report, robust_method);
  report.sigma = out.sigma;
  report.outlier_threshold = threshold;
  report.residuals = std::move(out.residuals);
  report.scores = std::move(out.scores);
  report.fitted = model.y.head(n) - report.residuals;
  report.cleaned = model.y.head(n);
  for (int t = 0; t < n; ++t) {
    if (std::abs(report.scores[t]) > threshold) report.cleaned[t] = out.candidates[t];
    // A missing value (skipped by the Gaussian filter): its one-step prediction.
    if (std::isnan(model.y[t])) report.fitted[t] = report.cleaned[t] = out.candidates[t];
  }
  report.state = std::move(out.state);
  report.state_covariance = std::move(out.state_covariance);
  report.forecast_sigma = report.sigma;
  // A robust fit forecasts from the Gaussian filter that skips only the
  // readings typed as faulty (fitting/forecast_start.hpp).
  const criterion_facts* stage = find_criterion(report.stage);
  if (stage != nullptr ? stage->robust : robust_method) {
    forecast_start start;
    if (typed_forecast_start(vector(model.y.head(n)),
                             arma_params(report.phi, report.theta, report.mu), report.sigma,
                             report.scores, threshold, start)) {
      report.state = std::move(start.state);
      report.state_covariance = std::move(start.state_covariance);
      report.forecast_sigma = start.sigma;
    }
  }
}

}  // namespace quorvex
