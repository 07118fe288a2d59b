#include "fitting/inference.hpp"

#include <limits>

namespace quorvex {

void infer_fit(const arma_model& model, const estimate_outcome&, fit_report& report) {
  constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
  const int k = model.p + model.q + 1;
  report.covariance = Eigen::MatrixXd::Constant(k, k, k_nan);
  report.loglik = k_nan;
  report.num_params = k + 1;
}

}  // namespace quorvex
