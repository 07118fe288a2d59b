#include "fitting/integrated_outputs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "kernels/integrated_kalman_filter.hpp"
#include "kernels/integrated_state.hpp"
#include "kernels/losses.hpp"
#include "series/series_gaps.hpp"

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// The differences' series output placed after the first d levels.
vector shifted(const vector& values, int d) {
  vector out = vector::Constant(values.size() + d, k_nan);
  out.tail(values.size()) = values;
  return out;
}

// d here is the degree of the integration polynomial with coefficients c.
void read_differences(const vector& y, const vector& c, const seasonal_order& seasonal,
                      fit_report& report) {
  const int n = static_cast<int>(y.size());
  const int d = static_cast<int>(c.size());
  const vector w = difference(y, report.d, seasonal.D, seasonal.s);
  const vector corrections = w - report.cleaned;
  report.residuals = shifted(report.residuals, d);
  report.scores = shifted(report.scores, d);
  report.cleaned = y;
  report.cleaned.tail(n - d) -= corrections;
  // The state of the differences after the last one, then the levels before
  // the last: the level the state implies is the last observation.
  const int m = static_cast<int>(report.state.size());
  vector state(m + d);
  state.head(m) = report.state;
  for (int j = 0; j < d; ++j) state[m + j] = y[n - 2 - j];
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(m + d, m + d);
  cov.topLeftCorner(m, m) = report.state_covariance;
  report.state = std::move(state);
  report.state_covariance = std::move(cov);
}

bool read_levels(const vector& y, const vector& c, fit_report& report) {
  const int n = static_cast<int>(y.size());
  const int d = static_cast<int>(c.size());
  const int p = static_cast<int>(report.phi.size()), q = static_cast<int>(report.theta.size());
  const int m = std::max(p, q + 1);
  // The filter starts from the first d levels as known: a missing one among
  // them is carried by the straight line through its neighbours, as the
  // start of a fit with gaps reads the series.
  const bool early_gap = y.head(std::min(d, n)).array().isNaN().any();
  const vector start = early_gap ? interpolated(y) : vector();
  vector levels = y;
  if (early_gap) levels.head(d) = start.head(d);
  integrated_filter_path path;
  if (!(report.sigma > 0.0) ||
      !integrated_cleaning_filter(levels.data(), n, c, report.phi.data(), p, report.theta.data(), q,
                                  report.mu, m, report.sigma, path)) {
    return false;
  }
  report.residuals = path.v;
  report.scores = path.v.array() / (report.sigma * path.f.array().sqrt());
  report.cleaned = y;
  for (int t = d; t < n; ++t) {
    if (std::abs(report.scores[t]) > report.outlier_threshold) report.cleaned[t] = path.level[t];
  }
  // A missing level: its prediction (the filter's level there).
  report.fitted = y - report.residuals;
  for (int t = 0; t < n; ++t)
    if (std::isnan(y[t])) report.fitted[t] = report.cleaned[t] = path.level[t];
  report.state = std::move(path.state);
  report.state_covariance = std::move(path.state_covariance);
  // The levels' own filter: its intervals at the fit's scale.
  report.forecast_sigma = report.sigma;
  return true;
}

}  // namespace

bool exact_levels_outputs(const vector& y, const vector& c, bool own_scale, fit_report& report) {
  const int n = static_cast<int>(y.size());
  const int p = static_cast<int>(report.phi.size()), q = static_cast<int>(report.theta.size());
  vector v = vector::Constant(n, k_nan), var = vector::Constant(n, k_nan);
  vector predicted = vector::Constant(n, k_nan);
  integrated_kalman_workspace<double> ws;
  double sum_e2 = 0.0;
  int terms = 0;
  const integrated_kalman_form<double> form{
      report.phi.data(),  p,        report.theta.data(),       q, report.mu,
      std::max(p, q + 1), c.data(), static_cast<int>(c.size())};
  const int diffuse = integrated_kalman_filter(
      y.data(), n, form, ws, [&](int t, integrated_step kind, double e, double f, double level) {
        predicted[t] = level;
        if (kind != integrated_step::observed) return;
        v[t] = e;
        var[t] = f;
        sum_e2 += e * e / f;
        ++terms;
      });
  if (diffuse < 0 || terms == 0) return false;
  if (own_scale) report.sigma = std::sqrt(sum_e2 / terms);
  report.residuals = v;
  report.scores = v.array() / (report.sigma * var.array().sqrt());
  report.fitted = y - v;
  report.cleaned = y;
  for (int t = 0; t < n; ++t) {
    if (std::isnan(y[t])) {
      report.fitted[t] = report.cleaned[t] = predicted[t];
    } else if (std::abs(report.scores[t]) > report.outlier_threshold) {
      // y - e + sigma psi_opt(e / sigma): the observation with its error bounded.
      const double sd = report.sigma * std::sqrt(var[t]);
      report.cleaned[t] = y[t] - v[t] + sd * psi_opt(v[t] / sd);
    }
  }
  report.state = std::move(ws.a);
  report.state_covariance = std::move(ws.cov);
  report.forecast_sigma = report.sigma;
  return true;
}

void integrate_outputs(const vector& y, int d, bool robust, fit_report& report,
                       const seasonal_order& seasonal) {
  const vector c = integration_coefficients(d, seasonal.D, seasonal.s);
  report.d = d;
  report.n = static_cast<int>(y.size());
  // A series with gaps: the differences next to a gap are unknown, so the
  // outputs come from a filter of the levels, which predicts through a gap
  // (the robust methods' cleaning filter, the exact filter for ols).
  const bool gaps = y.array().isNaN().any();
  if (gaps && (robust ? read_levels(y, c, report) : exact_levels_outputs(y, c, false, report)))
    return;
  // A robust fit whose AR part is not stationary has no stationary start for
  // the filter: it is read off its differences, as a classical fit is.
  if (!robust || gaps || !read_levels(y, c, report)) read_differences(y, c, seasonal, report);
  report.fitted = y - report.residuals;
}

}  // namespace quorvex
