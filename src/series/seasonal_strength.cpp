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

// The decomposition of y[h .. n - h): trend, seasonal component and
// remainder, each of n - 2 h values.
struct Decomposition {
  std::vector<double> trend, seasonal, remainder;
};

Decomposition decompose(const std::vector<double>& y, int period) {
  const std::size_t n = y.size();
  const std::size_t s = static_cast<std::size_t>(period);
  const std::size_t h = s / 2;
  const bool even = s % 2 == 0;
  const std::size_t m = n - 2 * h;
  Decomposition out{std::vector<double>(m), std::vector<double>(m), std::vector<double>(m)};
  // The trend over one period centred on t: the (2 x s) moving average for
  // even s, the plain s-term one for odd s.
  std::vector<double> detrended(m);
  for (std::size_t i = 0; i < m; ++i) {
    double trend = 0.0;
    for (std::size_t j = 0; j <= 2 * h; ++j) {
      const double weight = (even && (j == 0 || j == 2 * h)) ? 0.5 : 1.0;
      trend += weight * y[i + j];
    }
    out.trend[i] = trend / static_cast<double>(s);
    detrended[i] = y[i + h] - out.trend[i];
  }
  // The seasonal component at t: the mean of the detrended values at t's
  // position in the period over the k_seasonal_cycles cycles centred on
  // t's (fewer at the ends), so that a pattern that changes slowly is
  // followed, as the seasonal smoother of STL with a window of 13 cycles
  // follows it. A window this wide takes up only about 1/13 of the variance
  // of a series without a season.
  const std::size_t reach = static_cast<std::size_t>(k_seasonal_cycles / 2);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t back = std::min(i / s, reach);
    double sum = 0.0;
    int count = 0;
    for (std::size_t j = i - back * s; j < m && j <= i + reach * s; j += s, ++count) {
      sum += detrended[j];
    }
    out.seasonal[i] = sum / count;
    out.remainder[i] = detrended[i] - out.seasonal[i];
  }
  return out;
}

// The remainders further than k_seasonal_clip robust standard deviations
// (1.4826 MAD) from their median, moved there.
void clip(std::vector<double>& remainder) {
  const double centre = median_of(remainder);
  std::vector<double> deviations(remainder.size());
  for (std::size_t i = 0; i < remainder.size(); ++i) {
    deviations[i] = std::abs(remainder[i] - centre);
  }
  const double reach = k_seasonal_clip * 1.4826 * median_of(deviations);
  for (double& r : remainder) r = std::clamp(r, centre - reach, centre + reach);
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

  std::vector<double> values(y.data(), y.data() + n);
  const std::size_t h = static_cast<std::size_t>(period / 2);
  Decomposition parts = decompose(values, period);
  if (robust) {
    // Each pass replaces the observations by trend + seasonal + clipped
    // remainder and decomposes again: an outlier, which the averages spread
    // thinly over its neighbours, stands out in its own remainder and is
    // pulled in, and the next pass sees it no more.
    for (int pass = 0; pass < k_seasonal_passes; ++pass) {
      clip(parts.remainder);
      for (std::size_t i = 0; i < parts.remainder.size(); ++i) {
        values[i + h] = parts.trend[i] + parts.seasonal[i] + parts.remainder[i];
      }
      parts = decompose(values, period);
    }
    clip(parts.remainder);
  }
  std::vector<double> detrended(parts.remainder.size());
  for (std::size_t i = 0; i < detrended.size(); ++i) {
    detrended[i] = parts.seasonal[i] + parts.remainder[i];
  }
  const double total = variance_of(detrended);
  if (!(total > 0.0)) return std::nan("");
  return std::max(0.0, 1.0 - variance_of(parts.remainder) / total);
}

}  // namespace quorvex
