#include "series/seasonal_strength.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex {

namespace {

double median_of(std::vector<double> values) {
  const std::size_t n = values.size();
  const std::size_t half = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                   values.end());
  const double upper = values[half];
  if (n % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
  return 0.5 * (lower + upper);
}

double variance_of(const std::vector<double>& values) {
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return sum / static_cast<double>(values.size() - 1);
}

}  // namespace

double seasonal_strength(const vector& y, int period, bool robust) {
  const Eigen::Index n = y.size();
  if (period < 2) {
    throw std::invalid_argument("the seasonal period " + std::to_string(period) +
                                " must be at least 2.");
  }
  if (n < 2 * static_cast<Eigen::Index>(period) + 1) {
    throw std::invalid_argument("the seasonal strength with period " + std::to_string(period) +
                                " needs at least " + std::to_string(2 * period + 1) + " values.");
  }
  if (!y.allFinite()) throw std::invalid_argument("the series has non-finite values.");

  // The trend over one period centred on t: the (2 x s) moving average for
  // even s, the plain s-term one for odd s; or the running median of the
  // 2 h + 1 values around t. It exists for t in [h, n - h).
  const int h = period / 2;
  const bool even = period % 2 == 0;
  std::vector<double> detrended;
  detrended.reserve(static_cast<std::size_t>(n - 2 * h));
  std::vector<double> window(static_cast<std::size_t>(2 * h + 1));
  for (Eigen::Index t = h; t < n - h; ++t) {
    double trend = 0.0;
    if (robust) {
      for (int j = -h; j <= h; ++j) window[static_cast<std::size_t>(j + h)] = y[t + j];
      trend = median_of(window);
    } else {
      for (int j = -h; j <= h; ++j) {
        const double weight = (even && (j == -h || j == h)) ? 0.5 : 1.0;
        trend += weight * y[t + j];
      }
      trend /= static_cast<double>(period);
    }
    detrended.push_back(y[t] - trend);
  }

  // The seasonal figure of each position t mod s, centred to sum to zero.
  std::vector<std::vector<double>> by_position(static_cast<std::size_t>(period));
  for (std::size_t i = 0; i < detrended.size(); ++i) {
    by_position[(i + static_cast<std::size_t>(h)) % static_cast<std::size_t>(period)].push_back(
        detrended[i]);
  }
  std::vector<double> figure(static_cast<std::size_t>(period));
  double figure_mean = 0.0;
  for (int k = 0; k < period; ++k) {
    const auto& values = by_position[static_cast<std::size_t>(k)];
    double value = 0.0;
    if (robust) {
      value = median_of(values);
    } else {
      for (double v : values) value += v;
      value /= static_cast<double>(values.size());
    }
    figure[static_cast<std::size_t>(k)] = value;
    figure_mean += value;
  }
  figure_mean /= static_cast<double>(period);
  for (double& value : figure) value -= figure_mean;

  std::vector<double> remainder(detrended.size());
  std::vector<double> seasonal(detrended.size());
  for (std::size_t i = 0; i < detrended.size(); ++i) {
    seasonal[i] = figure[(i + static_cast<std::size_t>(h)) % static_cast<std::size_t>(period)];
    remainder[i] = detrended[i] - seasonal[i];
  }
  if (robust) {
    const double centre = median_of(remainder);
    std::vector<double> deviations(remainder.size());
    for (std::size_t i = 0; i < remainder.size(); ++i) {
      deviations[i] = std::abs(remainder[i] - centre);
    }
    const double reach = k_seasonal_clip * 1.4826 * median_of(deviations);
    for (double& r : remainder) r = std::clamp(r, centre - reach, centre + reach);
  }
  std::vector<double> detrended_again(detrended.size());
  for (std::size_t i = 0; i < detrended.size(); ++i) {
    detrended_again[i] = seasonal[i] + remainder[i];
  }
  const double total = variance_of(detrended_again);
  if (!(total > 0.0)) return std::nan("");
  return std::max(0.0, 1.0 - variance_of(remainder) / total);
}

}  // namespace quorvex
