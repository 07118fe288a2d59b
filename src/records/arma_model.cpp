#include <algorithm>
#include <quorvex/records.hpp>
#include <stdexcept>
#include <vector>

#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {

arma_model::arma_model(const vector& y_in, int p_in, int q_in)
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
  std::vector<double> work(y.data(), y.data() + y.size());
  mu = median_in_place(work.begin(), work.end());
  Eigen::VectorXd centred(y.size());
  for (Eigen::Index i = 0; i < y.size(); ++i) centred[i] = y[i] - mu;
  sigma = m_scale(centred, base::default_rho, k_bisquare_scale_delta);
}

}  // namespace quorvex
