#include "solve/solve_coordinates.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex {
namespace {

// Every root of a start is moved out to at least this modulus.
constexpr double k_start_root_modulus = 1.0 / 0.95;
// A partial autocorrelation of a start is kept within +-0.99.
constexpr double k_start_partial_limit = 0.99;
// A start's mu is kept within this share of the reach from the centre.
constexpr double k_start_mu_ratio_limit = 0.99;
// Shrinking rounds before a start is given up for zero.
constexpr int k_max_shrink_rounds = 200;

// The tanh coordinates of the polynomial 1 - c_1 z - ... - c_m z^m (c of
// length m), pulled inside the region when needed.
void partial_coordinates(vector c, double* x) {
  const int m = static_cast<int>(c.size());
  if (m == 0) return;
  std::vector<double> r(m), work(m);
  // phi_j lambda^j divides every root by lambda: shrink until stationary with
  // margin, i.e. until c(z / 0.95) is stationary too.
  for (int round = 0;; ++round) {
    vector scaled = c;
    double power = 1.0;
    for (int j = 0; j < m; ++j) {
      power *= k_start_root_modulus;
      scaled[j] *= power;
    }
    vector trial = c;
    if (partials_of_coefficients(scaled.data(), m, r.data(), work.data()) &&
        partials_of_coefficients(trial.data(), m, r.data(), work.data())) {
      break;
    }
    if (round == k_max_shrink_rounds || !c.allFinite()) {
      std::fill(r.begin(), r.end(), 0.0);
      break;
    }
    power = 1.0;
    for (int j = 0; j < m; ++j) {
      power *= 0.9;
      c[j] *= power;
    }
  }
  for (int j = 0; j < m; ++j) {
    x[j] = std::atanh(std::clamp(r[j], -k_start_partial_limit, k_start_partial_limit));
  }
}

}  // namespace

arma_params solve_coordinates::params_at(const vector& x) const {
  arma_params out(vector(p), vector(q), 0.0);
  std::vector<double> work(std::max(std::max(p, q), 1));
  to_params(x.data(), out.phi.data(), out.theta.data(), out.mu, work.data());
  return out;
}

vector solve_coordinates::from_params(const arma_params& params) const {
  vector x(size());
  int at = 0;
  if (seasonal.active()) {
    // The factors read off the expanded coefficients (exact for a product),
    // each pulled into its region as a part is.
    const vector factors = factors_of(seasonal, params.phi, params.theta, params.mu);
    for (const factor_part& part : factor_parts()) {
      if (part.constrained && part_size(part.first, part.count, true) == part.count) {
        partial_coordinates(part.sign * factors.segment(part.first, part.count), x.data() + at);
        at += part.count;
      } else {
        for (int j = 0; j < part.count; ++j)
          if (!is_fixed(part.first + j)) x[at++] = factors[part.first + j];
      }
    }
  } else {
    if (stationary && ar_size() == p) {
      partial_coordinates(params.phi, x.data());
      at = p;
    } else {
      for (int j = 0; j < p; ++j)
        if (!is_fixed(j)) x[at++] = params.phi[j];
    }
    if (invertible && ma_size() == q) {
      partial_coordinates(-params.theta, x.data() + at);
      at += q;
    } else {
      for (int j = 0; j < q; ++j)
        if (!is_fixed(p + j)) x[at++] = params.theta[j];
    }
  }
  if (!mu_free()) return x;
  if (mu_reach > 0.0) {
    const double ratio = std::clamp((params.mu - mu_centre) / mu_reach, -k_start_mu_ratio_limit,
                                    k_start_mu_ratio_limit);
    x[at] = mu_centre + mu_reach * std::atanh(std::isnan(ratio) ? 0.0 : ratio);
  } else {
    x[at] = params.mu;
  }
  return x;
}

double solve_coordinates::boundary_closeness(const vector& x) const {
  double out = 0.0;
  if (seasonal.active()) {
    int at = 0;
    for (const factor_part& part : factor_parts()) {
      const int size = part_size(part.first, part.count, part.constrained);
      if (part.constrained && size == part.count)
        for (int j = 0; j < size; ++j) out = std::max(out, std::abs(std::tanh(x[at + j])));
      at += size;
    }
    return out;
  }
  const int ar = ar_size();
  if (stationary && ar == p)
    for (int j = 0; j < p; ++j) out = std::max(out, std::abs(std::tanh(x[j])));
  if (invertible && ma_size() == q)
    for (int j = 0; j < q; ++j) out = std::max(out, std::abs(std::tanh(x[ar + j])));
  return out;
}

arma_params with_held_values(arma_params x, const std::vector<double>& fixed) {
  const std::size_t p = static_cast<std::size_t>(x.phi.size());
  const std::size_t q = static_cast<std::size_t>(x.theta.size());
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    if (std::isnan(fixed[i])) continue;
    if (i < p) {
      x.phi[static_cast<Eigen::Index>(i)] = fixed[i];
    } else if (i < p + q) {
      x.theta[static_cast<Eigen::Index>(i - p)] = fixed[i];
    } else {
      x.mu = fixed[i];
    }
  }
  return x;
}

}  // namespace quorvex
