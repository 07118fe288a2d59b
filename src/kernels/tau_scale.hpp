// The tau scale of a sample, in the sample's units and consistent for the
// standard deviation at the normal distribution.
//
//   sigma_M = M-scale of x (bisquare at 1.55, delta 0.5: sigma_M -> sigma at
//             the normal),
//   tau^2   = sigma_M^2 (1/n) sum rho_tau(x_i / sigma_M) / b,
//   b       = E rho_tau(Z), Z standard normal, = 0.1506058...
// Without b this is the tau scale the filtered tau criterion minimises
// (src/estimators, its cost functor); dividing by b turns it into an estimate of the
// innovation standard deviation: tau -> sigma for a normal sample. Zero for an
// all-zero sample; 0 for an empty one.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"

namespace quorvex {

// E rho_tau(Z) for a standard normal Z: the integral of rho_tau against the
// normal density (rho_tau is 0.14 z^2 + 0.012 z^4 - 0.0018 z^6 on |z| <= 2.8
// and 1 beyond), evaluated once by quadrature.
constexpr double k_tau_normal_expectation = 0.15060581090937997;

inline double tau_scale(const double* x, std::size_t n) {
  if (n == 0) return 0.0;
  std::vector<double> scratch;
  const double sigma_m = m_scale_of(
      x, n, [](double v) { return rho_bisquare(v); }, k_bisquare_scale_delta, scratch);
  if (!(sigma_m > 0.0)) return sigma_m;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += rho_tau(x[i] / sigma_m);
  return sigma_m * std::sqrt(sum / (static_cast<double>(n) * k_tau_normal_expectation));
}

}  // namespace quorvex
