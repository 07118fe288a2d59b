#include "fitting/fit_diagnostics.hpp"

#include <cmath>

#include "kernels/polynomial_roots.hpp"
#include "solve/solve_status.hpp"

namespace quorvex {
namespace {

// Over the observed values (NaN marks a missing one).
double standard_deviation(const vector& y) {
  double sum = 0.0, squares = 0.0, count = 0.0;
  for (Eigen::Index t = 0; t < y.size(); ++t) {
    if (std::isnan(y[t])) continue;
    sum += y[t];
    count += 1.0;
  }
  const double mean = sum / count;
  for (Eigen::Index t = 0; t < y.size(); ++t) {
    if (!std::isnan(y[t])) squares += (y[t] - mean) * (y[t] - mean);
  }
  return std::sqrt(squares / count);
}

// With z = lambda w the AR polynomial 1 - sum phi_j z^j becomes
// 1 - sum phi_j lambda^j w^j, whose roots are those in z divided by lambda:
// every root has modulus above lambda exactly when these are outside the
// unit circle.
bool root_within(const vector& phi, double lambda) {
  Eigen::VectorXd d(phi.size() + 1);
  d[0] = 1.0;
  double power = 1.0;
  for (Eigen::Index j = 0; j < phi.size(); ++j) {
    power *= lambda;
    d[j + 1] = -phi[j] * power;
  }
  return !roots_outside_unit_circle(d);
}

int flagged(const fit_report& report) {
  int count = 0;
  for (Eigen::Index t = 0; t < report.scores.size(); ++t) {
    if (std::abs(report.scores[t]) > report.outlier_threshold) ++count;
  }
  return count;
}

}  // namespace

void diagnose_fit(const vector& y, fit_report& report, bool mean_fixed) {
  if (report.status != status_name(solve_status::converged) || y.size() == 0) return;
  solve_status status = solve_status::converged;
  if (!(report.sigma > k_degenerate_scale_share * standard_deviation(y))) {
    status = solve_status::degenerate_scale;
  } else if (flagged(report) > k_many_outliers_share * static_cast<double>(y.size())) {
    status = solve_status::many_outliers;
  } else if (!mean_fixed && !(report.mu >= y.array().isNaN().select(INFINITY, y).minCoeff() &&
                              report.mu <= y.array().isNaN().select(-INFINITY, y).maxCoeff())) {
    status = solve_status::mean_outside_data;
  } else if (report.phi.size() > 0 && root_within(report.phi, k_near_unit_root_modulus)) {
    status = solve_status::near_unit_root;
  }
  if (status == solve_status::converged) return;
  report.converged = false;
  report.status = status_name(status);
}

}  // namespace quorvex
