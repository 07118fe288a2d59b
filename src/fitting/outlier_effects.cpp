#include "fitting/outlier_effects.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <quorvex/interruption.hpp>
#include <stdexcept>
#include <string>

#include "kernels/conditional_residuals.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/integrated_state.hpp"

namespace quorvex {
namespace {

// c_0 .. c_{m-1} of pi(B) = phi(B) / theta(B).
vector pi_weights(const vector& phi, const vector& theta, int m) {
  vector c = vector::Zero(m);
  for (int j = 0; j < m; ++j) {
    double value = j == 0 ? 1.0 : (j <= phi.size() ? -phi[j - 1] : 0.0);
    for (int i = 1; i <= std::min<int>(j, static_cast<int>(theta.size())); ++i) {
      value -= theta[i - 1] * c[j - i];
    }
    c[j] = value;
  }
  return c;
}

// The integrated model as an ARMA(p + d + s D, q) of the levels:
// phi*(B) = phi(B) delta(B), delta(B) = (1 - B)^d (1 - B^s)^D, as the
// coefficients of 1 - sum phi*_j B^j, and the series less the trend
// mu t^k / (k! s^D), k = d + D, whose delta-differences are mu (the mean of
// the differenced series; nothing is taken out when there is no integration,
// where mu stays the model's mean).
struct integrated_model {
  vector phi, y;
  double mu = 0.0;
};

integrated_model integrated(const vector& phi_in, const vector& y_in, double mu_in, int d,
                            int seasonal_differences, int period) {
  if (d < 0 || d > k_max_differences) {
    throw std::invalid_argument("d = " + std::to_string(d) + " is outside 0 .. " +
                                std::to_string(k_max_differences) + ".");
  }
  if (seasonal_differences < 0 || seasonal_differences > k_max_differences ||
      (seasonal_differences > 0 && period < 2)) {
    throw std::invalid_argument("the seasonal differences D are outside 0 .. " +
                                std::to_string(k_max_differences) + " or their period is below 2.");
  }
  integrated_model out{phi_in, y_in, mu_in};
  if (seasonal_differences > 0) {
    const vector c = integration_coefficients(d, seasonal_differences, period);
    out.phi = vector::Zero(phi_in.size() + c.size());
    for (Eigen::Index j = 0; j < phi_in.size(); ++j) out.phi[j] += phi_in[j];
    for (Eigen::Index j = 0; j < c.size(); ++j) {
      out.phi[j] += c[j];
      for (Eigen::Index i = 0; i < phi_in.size(); ++i) out.phi[i + j + 1] -= phi_in[i] * c[j];
    }
    const int k = d + seasonal_differences;
    double divisor = 1.0;
    for (int j = 2; j <= k; ++j) divisor *= j;
    for (int j = 0; j < seasonal_differences; ++j) divisor *= period;
    for (Eigen::Index t = 0; t < out.y.size(); ++t) {
      out.y[t] -= mu_in * std::pow(static_cast<double>(t), k) / divisor;
    }
    out.mu = 0.0;
    return out;
  }
  for (int round = 0; round < d; ++round) {
    vector next = vector::Zero(out.phi.size() + 1);
    // 1 - sum next_j B^j = (1 - sum phi_j B^j)(1 - B).
    next[0] = 1.0;
    for (Eigen::Index j = 0; j < out.phi.size(); ++j) {
      next[j] += out.phi[j];
      next[j + 1] -= out.phi[j];
    }
    out.phi = next;
  }
  if (d > 0) {
    for (Eigen::Index t = 0; t < out.y.size(); ++t) {
      const double time = static_cast<double>(t);
      out.y[t] -= mu_in * (d == 1 ? time : 0.5 * time * time);
    }
    out.mu = 0.0;
  }
  return out;
}

}  // namespace

outlier_effects_table outlier_effects(const vector& y_in, const vector& phi_in, const vector& theta,
                                      double mu_in, double sigma, const std::vector<long>& at,
                                      double decay, int d, int seasonal_differences, int period) {
  const integrated_model model = integrated(phi_in, y_in, mu_in, d, seasonal_differences, period);
  const vector& phi = model.phi;
  const vector& y = model.y;
  const double mu = model.mu;
  const int n = static_cast<int>(y.size());
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    throw std::invalid_argument("sigma must be a positive number.");
  }
  if (!phi.allFinite() || !theta.allFinite() || !std::isfinite(mu)) {
    throw std::invalid_argument("the parameters must be finite.");
  }
  for (long t : at) {
    if (t < 0 || t >= n) {
      throw std::invalid_argument("the position " + std::to_string(t) +
                                  " is outside the series of length " + std::to_string(n) + ".");
    }
  }
  const int p = static_cast<int>(phi.size()), q = static_cast<int>(theta.size());
  const int r = std::max(p, q);
  // A series with gaps: the recursion carries its prediction through a gap,
  // where the residual is 0 (kernels/gap_recursions.hpp), and the sums below
  // leave the gaps out, so a missing reading is neither an outlier nor
  // evidence against one. (The plain recursion's NaN after a gap would run
  // into every sum that reaches it: a level shift's to the end of the series,
  // the others' over their window.)
  const bool gaps = has_missing(y.data(), n);
  vec_t<double> e;
  if (gaps) {
    vec_t<double> filled;
    conditional_residuals_with_gaps(y.data(), n, p, q, r, phi.data(), theta.data(), mu, e, filled);
  } else {
    conditional_residuals_into(y.data(), n, p, q, r, phi.data(), theta.data(), mu, e);
  }

  // The signatures over the window a position reads.
  const int window = std::min(n, k_outlier_window);
  const vector c = pi_weights(phi, theta, window);
  Eigen::MatrixXd signature(window, k_outlier_types);
  double level = 0.0, temporary = 0.0;
  for (int j = 0; j < window; ++j) {
    level += c[j];
    temporary = decay * temporary + c[j];
    signature(j, static_cast<int>(outlier_type::additive)) = c[j];
    signature(j, static_cast<int>(outlier_type::innovation)) = j == 0 ? 1.0 : 0.0;
    signature(j, static_cast<int>(outlier_type::level_shift)) = level;
    signature(j, static_cast<int>(outlier_type::temporary_change)) = temporary;
  }

  // A level shift moves every reading after it, so its sums run to the end
  // of the series: beyond the window its signature has settled at
  // pi(1) = phi(1) / theta(1) (the weights c_j of an invertible theta decay
  // geometrically), and the residuals there enter through their suffix sum.
  // Sized on the window alone, a shift in a longer series would move the
  // readings past the window by a size they had no part in.
  const int shift = static_cast<int>(outlier_type::level_shift);
  const double settled = window > 0 ? signature(window - 1, shift) : 0.0;
  vector suffix = vector::Zero(n + 1), observed = vector::Zero(n + 1);
  for (int t = n - 1; t >= 0; --t) {
    const bool seen = !std::isnan(y[t]);
    suffix[t] = suffix[t + 1] + (seen ? e[t] : 0.0);
    observed[t] = observed[t + 1] + (seen ? 1.0 : 0.0);
  }

  outlier_effects_table out;
  const Eigen::Index m = static_cast<Eigen::Index>(at.size());
  out.size.resize(m, k_outlier_types);
  out.statistic.resize(m, k_outlier_types);
  // The sums cost 2 multiply-adds per type and residual of a window; the
  // typing of many flags asks for them again after each flag it types, so a
  // stop request is polled here (quorvex/interruption.hpp).
  const std::int64_t work_per_position = 2 * static_cast<std::int64_t>(k_outlier_types) * window;
  for (Eigen::Index i = 0; i < m; ++i) {
    interruption_point(work_per_position);
    const int t0 = static_cast<int>(at[static_cast<std::size_t>(i)]);
    // Residuals before r are pre-sample zeros: they carry no information.
    const int first = std::max(t0, r);
    for (int k = 0; k < k_outlier_types; ++k) {
      double cross = 0.0, square = 0.0;
      for (int t = first; t < std::min(n, t0 + window); ++t) {
        if (gaps && std::isnan(y[t])) continue;
        const double x = signature(t - t0, k);
        cross += x * e[t];
        square += x * x;
      }
      const int beyond = std::max(first, t0 + window);
      if (k == shift && beyond < n) {
        cross += settled * suffix[beyond];
        square += settled * settled * observed[beyond];
      }
      const double w = square > 0.0 ? cross / square : std::nan("");
      out.size(i, k) = w;
      out.statistic(i, k) = square > 0.0 ? w * std::sqrt(square) / sigma : std::nan("");
    }
  }
  return out;
}

vector outlier_paths(int n, const vector& phi_in, const vector& theta,
                     const std::vector<outlier_event>& events, double decay, int d,
                     int seasonal_differences, int period) {
  if (n < 0) throw std::invalid_argument("the length must not be negative.");
  const vector phi = integrated(phi_in, vector(), 0.0, d, seasonal_differences, period).phi;
  if (!phi.allFinite() || !theta.allFinite()) {
    throw std::invalid_argument("the parameters must be finite.");
  }
  vector path = vector::Zero(n);
  vector psi;  // the weights of theta(B) / phi*(B), computed once, when an IO needs them
  for (const outlier_event& event : events) {
    if (event.at < 0 || event.at >= n) {
      throw std::invalid_argument("the position " + std::to_string(event.at) +
                                  " is outside the series of length " + std::to_string(n) + ".");
    }
    const int t0 = static_cast<int>(event.at);
    const double w = event.size;
    if (!std::isfinite(w)) continue;  // a size that could not be estimated moves nothing
    interruption_point(n - t0);
    switch (event.type) {
      case outlier_type::additive:
        path[t0] += w;
        break;
      case outlier_type::level_shift:
        path.segment(t0, n - t0).array() += w;
        break;
      case outlier_type::temporary_change: {
        double factor = 1.0;
        for (int t = t0; t < n; ++t, factor *= decay) path[t] += w * factor;
        break;
      }
      case outlier_type::innovation: {
        if (psi.size() < n) {
          // psi_j = theta_j + sum_i phi*_i psi_{j-i}, psi_0 = 1.
          psi = vector::Zero(n);
          for (int j = 0; j < n; ++j) {
            double value = j == 0 ? 1.0 : (j <= theta.size() ? theta[j - 1] : 0.0);
            for (int i = 1; i <= std::min<int>(j, static_cast<int>(phi.size())); ++i) {
              value += phi[i - 1] * psi[j - i];
            }
            psi[j] = value;
          }
        }
        path.segment(t0, n - t0) += w * psi.head(n - t0);
        break;
      }
    }
  }
  return path;
}

}  // namespace quorvex
