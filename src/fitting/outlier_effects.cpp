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
  // Matching powers of B in theta(B) c(B) = phi(B) gives each weight from earlier ones, so j must
  // ascend. With phi = 0.5 and theta = 0.4: c_1 = -0.5 - 0.4 = -0.9, c_2 = 0.4 * 0.9 = 0.36.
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

outlier_reader::outlier_reader(const vector& y_in, const vector& phi_in, const vector& theta,
                               double mu_in, double sigma, double decay, int d,
                               int seasonal_differences, int period)
    : sigma_(sigma), decay_(decay), integrated_(d > 0 || seasonal_differences > 0) {
  integrated_model model = integrated(phi_in, y_in, mu_in, d, seasonal_differences, period);
  phi_ = std::move(model.phi);
  y_ = std::move(model.y);
  const double mu = model.mu;
  n_ = static_cast<int>(y_.size());
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    throw std::invalid_argument("sigma must be a positive number.");
  }
  if (!phi_.allFinite() || !theta.allFinite() || !std::isfinite(mu)) {
    throw std::invalid_argument("the parameters must be finite.");
  }
  const int p = static_cast<int>(phi_.size()), q = static_cast<int>(theta.size());
  r_ = std::max(p, q);
  // A series with gaps: the recursion carries its prediction through a gap,
  // where the residual is 0 (kernels/gap_recursions.hpp), and the sums below
  // leave the gaps out, so a missing reading is neither an outlier nor
  // evidence against one. (The plain recursion's NaN after a gap would run
  // into every sum that reaches it: a level shift's to the end of the series,
  // the others' over their window.)
  gaps_ = has_missing(y_.data(), n_);
  if (gaps_) {
    vector filled;
    conditional_residuals_with_gaps(y_.data(), n_, p, q, r_, phi_.data(), theta.data(), mu, e_,
                                    filled);
  } else {
    conditional_residuals_into(y_.data(), n_, p, q, r_, phi_.data(), theta.data(), mu, e_);
  }

  // The signatures over the window a position reads; the pi weights over the
  // whole series, for remove().
  window_ = std::min(n_, k_outlier_window);
  c_ = pi_weights(phi_, theta, n_);
  const double largest = c_.size() > 0 ? c_.cwiseAbs().maxCoeff() : 0.0;
  tail_ = n_;
  while (tail_ > 0 && !(std::abs(c_[tail_ - 1]) > 1e-20 * largest)) --tail_;
  signature_.resize(window_, k_outlier_types);
  double level = 0.0, temporary = 0.0;
  for (int j = 0; j < window_; ++j) {
    level += c_[j];
    temporary = decay * temporary + c_[j];
    signature_(j, static_cast<int>(outlier_type::additive)) = c_[j];
    signature_(j, static_cast<int>(outlier_type::innovation)) = j == 0 ? 1.0 : 0.0;
    signature_(j, static_cast<int>(outlier_type::level_shift)) = level;
    signature_(j, static_cast<int>(outlier_type::temporary_change)) = temporary;
  }

  // A level shift moves every reading after it, so its sums run to the end
  // of the series: beyond the window its signature has settled at
  // pi(1) = phi(1) / theta(1) (the weights c_j of an invertible theta decay
  // geometrically), and the residuals there enter through their suffix sum.
  // Sized on the window alone, a shift in a longer series would move the
  // readings past the window by a size they had no part in.
  const int shift = static_cast<int>(outlier_type::level_shift);
  settled_ = window_ > 0 ? signature_(window_ - 1, shift) : 0.0;
  suffix_ = vector::Zero(n_ + 1);
  observed_ = vector::Zero(n_ + 1);
  for (int t = n_ - 1; t >= 0; --t) observed_[t] = observed_[t + 1] + (std::isnan(y_[t]) ? 0 : 1);
  refresh_suffix(n_);
}

void outlier_reader::refresh_suffix(int to) {
  for (int t = to - 1; t >= 0; --t) {
    suffix_[t] = suffix_[t + 1] + (std::isnan(y_[t]) ? 0.0 : e_[t]);
  }
}

outlier_reader::sums outlier_reader::window_sums(long position) const {
  if (position < 0 || position >= n_) {
    throw std::invalid_argument("the position " + std::to_string(position) +
                                " is outside the series of length " + std::to_string(n_) + ".");
  }
  // The sums cost 2 multiply-adds per type and residual of a window; the
  // typing of many flags reads positions again after each flag it types, so
  // a stop request is polled here (quorvex/interruption.hpp).
  interruption_point(2 * static_cast<std::int64_t>(k_outlier_types) * window_);
  const int t0 = static_cast<int>(position);
  // Residuals before r are pre-sample zeros: they carry no information.
  const int first = std::max(t0, r_);
  sums out{};
  for (int k = 0; k < k_outlier_types; ++k) {
    double cross = 0.0, square = 0.0;
    for (int t = first; t < std::min(n_, t0 + window_); ++t) {
      if (gaps_ && std::isnan(y_[t])) continue;
      const double x = signature_(t - t0, k);
      cross += x * e_[t];
      square += x * x;
    }
    out.cross[k] = cross;
    out.square[k] = square;
  }
  return out;
}

void outlier_reader::add_tail(long position, sums& s) const {
  const int t0 = static_cast<int>(position);
  const int beyond = std::max(std::max(t0, r_), t0 + window_);
  const int shift = static_cast<int>(outlier_type::level_shift);
  if (beyond < n_) {
    s.cross[shift] += settled_ * suffix_[beyond];
    s.square[shift] += settled_ * settled_ * observed_[beyond];
  }
}

outlier_reader::sums outlier_reader::at(long position) const {
  sums s = window_sums(position);
  add_tail(position, s);
  return s;
}

void outlier_reader::effect(const sums& s, int type, double& size, double& statistic) const {
  const double square = s.square[type];
  size = square > 0.0 ? s.cross[type] / square : std::nan("");
  statistic = square > 0.0 ? size * std::sqrt(square) / sigma_ : std::nan("");
}

std::pair<int, int> outlier_reader::remove(long position, outlier_type type, double w) {
  const int t0 = static_cast<int>(position);
  // The signature x_j continued past the window, to where it has died out
  // (AO, TC; an IO's is one residual) or to the end (LS: it settles at
  // pi(1), not at 0).
  int end = t0;
  switch (type) {
    case outlier_type::innovation:
      e_[t0] -= w;
      end = t0 + 1;
      break;
    case outlier_type::additive:
      end = std::min(n_, t0 + tail_);
      for (int t = t0; t < end; ++t) e_[t] -= w * c_[t - t0];
      break;
    case outlier_type::level_shift: {
      double level = 0.0;
      for (int t = t0; t < n_; ++t) {
        if (t - t0 < tail_) level += c_[t - t0];
        e_[t] -= w * level;
      }
      end = n_;
      break;
    }
    case outlier_type::temporary_change: {
      double temporary = 0.0, largest = 0.0;
      for (end = t0; end < n_; ++end) {
        const int j = end - t0;
        temporary = decay_ * temporary + (j < tail_ ? c_[j] : 0.0);
        largest = std::max(largest, std::abs(temporary));
        if (j >= tail_ && !(std::abs(temporary) > 1e-20 * largest)) break;
        e_[end] -= w * temporary;
      }
      break;
    }
  }
  interruption_point(2 * static_cast<std::int64_t>(end));
  refresh_suffix(end);
  return {t0, end};
}

bool outlier_reader::window_reads(long position, std::pair<int, int> range) const {
  const int t0 = static_cast<int>(position);
  return std::max(t0, r_) < range.second && std::min(n_, t0 + window_) > range.first;
}

outlier_effects_table outlier_effects(const vector& y, const vector& phi, const vector& theta,
                                      double mu, double sigma, const std::vector<long>& at,
                                      double decay, int d, int seasonal_differences, int period) {
  const outlier_reader reader(y, phi, theta, mu, sigma, decay, d, seasonal_differences, period);
  outlier_effects_table out;
  const Eigen::Index m = static_cast<Eigen::Index>(at.size());
  out.size.resize(m, k_outlier_types);
  out.statistic.resize(m, k_outlier_types);
  for (Eigen::Index i = 0; i < m; ++i) {
    const outlier_reader::sums sums = reader.at(at[static_cast<std::size_t>(i)]);
    for (int k = 0; k < k_outlier_types; ++k) {
      reader.effect(sums, k, out.size(i, k), out.statistic(i, k));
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
