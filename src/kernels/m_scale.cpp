#include "kernels/m_scale.hpp"

#include <utility>

#include "kernels/losses.hpp"

namespace quorvex {

// Both forms keep the scaled values in one buffer: it is moved into the loss
// and the loss's result is moved back into it, so a loss that hands its
// argument back leaves the storage in place from one update to the next.
// The mean is over whatever vector the loss returns.

double m_scale(const Eigen::VectorXd& x, const loss_callable& rho, double delta) {
  std::vector<double> scratch;
  Eigen::VectorXd buffer(x.size());
  return detail::m_scale_iterate(
      x.data(), static_cast<std::size_t>(x.size()),
      [&](double s) {
        buffer = x / s;
        buffer = rho(std::move(buffer));
        return detail::mean_from_sum(buffer.sum(), static_cast<std::size_t>(buffer.size()));
      },
      delta, scratch);
}

jet m_scale(const jet_vector& x, const jet_loss_callable& rho, const jet& delta) {
  std::vector<jet> scratch;
  jet_vector buffer(x.size());
  return detail::m_scale_iterate(
      x.data(), static_cast<std::size_t>(x.size()),
      [&](const jet& s) {
        buffer.resize(x.size());
        for (Eigen::Index i = 0; i < x.size(); ++i) buffer[i] = x[i] / s;
        buffer = rho(std::move(buffer));
        jet sum(0.0);
        for (Eigen::Index i = 0; i < buffer.size(); ++i) sum += buffer[i];
        return detail::mean_from_sum(sum, static_cast<std::size_t>(buffer.size()));
      },
      delta, scratch);
}

double m_scale_bisquare(const Eigen::VectorXd& x) {
  std::vector<double> scratch;
  return m_scale_of(
      x.data(), static_cast<std::size_t>(x.size()), [](double v) { return rho_bisquare(v); },
      k_bisquare_scale_delta, scratch);
}

}  // namespace quorvex
