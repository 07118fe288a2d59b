#include <algorithm>
#include <cmath>
#include <quorvex/records.hpp>
#include <stdexcept>
#include <vector>

#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {

arma_model::arma_model(const vector& y_in, int p_in, int q_in)
    : arma_model(y_in, p_in, q_in, scale_rule::m_scale) {}

arma_model::arma_model(const vector& y_in, int p_in, int q_in, scale_rule scale)
    : y(y_in), p(p_in), q(q_in), n(0), r(std::max(p_in, q_in)) {
  if (y.size() == 0) {
    throw std::invalid_argument("the series y is empty: a model needs at least one observation.");
  }
  n = static_cast<int>(y.size());

  // Location: the median, found by selection on a working copy (the stored y
  // keeps the caller's order). NaN is ordered after every number, so NaN
  // values are accepted and act as the largest observations.
  // Scale: the M-scale of the deviations from the median with the default
  // bisquare loss and delta 0.5; the order of the deviations does not matter.
  // Or their root mean square (a NaN among them makes it NaN, which
  // standardising_units replaces by the mean absolute deviation of the
  // finite values).
  std::vector<double> work(y.data(), y.data() + y.size());
  mu = median_in_place(work.begin(), work.end());
  if (scale == scale_rule::root_mean_square) {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < y.size(); ++i) sum += (y[i] - mu) * (y[i] - mu);
    sigma = std::sqrt(sum / static_cast<double>(y.size()));
    return;
  }
  Eigen::VectorXd centred(y.size());
  for (Eigen::Index i = 0; i < y.size(); ++i) centred[i] = y[i] - mu;
  sigma = m_scale(centred, base::default_rho, k_bisquare_scale_delta);
}

}  // namespace quorvex
