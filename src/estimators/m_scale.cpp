/*
 * Adapts three forms of loss to the one fixed-point iteration, m_scale_iterate: each function
 * hands it a closure that sums the loss at a trial scale, with scratch storage that lives for that
 * call only.
 */
#include "estimators/m_scale.hpp"

#include "estimators/losses.hpp"

namespace quorvex {

double m_scale(const Eigen::VectorXd& x, const loss_callable& rho, double delta) {
  std::vector<double> scratch;
  return detail::m_scale_iterate(
      x.data(), static_cast<std::size_t>(x.size()),
      [&](double s) {
        // The first sum is taken before the stop test, so with a zero median of |x| rho receives x
        // / 0, infinite or NaN entries.
        Eigen::VectorXd u = x / s;
        return rho(std::move(u)).sum();
      },
      delta, scratch);
}

jet m_scale(const jet_vector& x, const jet_loss_callable& rho, const jet& delta) {
  std::vector<jet> scratch;
  return detail::m_scale_iterate(
      x.data(), static_cast<std::size_t>(x.size()),
      [&](const jet& s) {
        jet_vector u(x.size());
        for (Eigen::Index i = 0; i < x.size(); ++i) u[i] = x[i] / s;
        const jet_vector losses = rho(std::move(u));
        jet sum(0.0);
        for (Eigen::Index i = 0; i < losses.size(); ++i) sum += losses[i];
        return sum;
      },
      delta, scratch);
}

double m_scale_bisquare(const Eigen::VectorXd& x) {
  std::vector<double> scratch;
  return m_scale_of(x.data(), static_cast<std::size_t>(x.size()),
                    [](double v) { return rho_bisquare(v); }, 0.5, scratch);
}

}  // namespace quorvex
