#include "fitting/integrated_outputs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "kernels/integrated_state.hpp"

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
  integrated_filter_path path;
  if (!(report.sigma > 0.0) ||
      !integrated_cleaning_filter(y.data(), n, c, report.phi.data(), p, report.theta.data(), q,
                                  report.mu, m, report.sigma, path)) {
    return false;
  }
  report.residuals = path.v;
  report.scores = path.v.array() / (report.sigma * path.f.array().sqrt());
  report.cleaned = y;
  for (int t = d; t < n; ++t) {
    if (std::abs(report.scores[t]) > report.outlier_threshold) report.cleaned[t] = path.level[t];
  }
  report.state = std::move(path.state);
  report.state_covariance = std::move(path.state_covariance);
  return true;
}

}  // namespace

void integrate_outputs(const vector& y, int d, bool robust, fit_report& report,
                       const seasonal_order& seasonal) {
  const vector c = integration_coefficients(d, seasonal.D, seasonal.s);
  report.d = d;
  // A robust fit whose AR part is not stationary has no stationary start for
  // the filter: it is read off its differences, as a classical fit is.
  if (!robust || !read_levels(y, c, report)) read_differences(y, c, seasonal, report);
  report.fitted = y - report.residuals;
  report.n = static_cast<int>(y.size());
}

}  // namespace quorvex
