#include "fitting/fit_outputs.hpp"

#include <cmath>
#include <limits>

#include "estimators/param_blocks.hpp"

namespace quorvex {

void describe_fit(const arma_model& model, const estimate_outcome& outcome, fit_report& report) {
  constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
  const int n = model.n, r = model.r;
  const vector e = arma_residuals<double>(model, report.phi, report.theta, report.mu);
  double sum = 0.0;
  for (int t = r; t < n; ++t) sum += e[t] * e[t];
  report.sigma =
      std::isnan(outcome.scale) ? std::sqrt(sum / static_cast<double>(n - r)) : outcome.scale;

  report.residuals = vector::Constant(n, k_nan);
  report.fitted = vector::Constant(n, k_nan);
  report.scores = vector::Constant(n, k_nan);
  report.cleaned = model.y.head(n);
  for (int t = r; t < n; ++t) {
    report.residuals[t] = e[t];
    report.fitted[t] = model.y[t] - e[t];
    report.scores[t] = e[t] / report.sigma;
  }
  const int k = std::max(model.p, model.q + 1);
  report.state = vector::Constant(k, k_nan);
  report.state_covariance = Eigen::MatrixXd::Constant(k, k, k_nan);
}

}  // namespace quorvex
