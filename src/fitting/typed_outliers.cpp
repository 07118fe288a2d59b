#include "fitting/typed_outliers.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace quorvex {

typed_outlier_table typed_outliers(const vector& y, const vector& phi, const vector& theta,
                                   double mu, double sigma, const std::vector<long>& at,
                                   const std::vector<outlier_type>& sought, double decay, int d,
                                   int seasonal_differences, int period) {
  if (sought.empty()) throw std::invalid_argument("no outlier type is sought.");
  const std::size_t count = at.size();
  typed_outlier_table out;
  out.type.assign(count, outlier_type::additive);
  out.size = vector::Constant(static_cast<Eigen::Index>(count), std::nan(""));
  out.statistic = out.size;

  vector adjusted = y;
  std::vector<std::size_t> open(count);
  for (std::size_t i = 0; i < count; ++i) open[i] = i;
  while (!open.empty()) {
    std::vector<long> positions(open.size());
    for (std::size_t k = 0; k < open.size(); ++k) positions[k] = at[open[k]];
    const outlier_effects_table effects = outlier_effects(
        adjusted, phi, theta, mu, sigma, positions, decay, d, seasonal_differences, period);
    // The open flag with the largest statistic of a sought type.
    std::size_t best_row = 0;
    int best_type = -1;
    double best = -1.0;
    for (std::size_t k = 0; k < open.size(); ++k) {
      for (outlier_type type : sought) {
        const double value =
            std::abs(effects.statistic(static_cast<Eigen::Index>(k), static_cast<int>(type)));
        if (std::isfinite(value) && value > best) {
          best = value;
          best_row = k;
          best_type = static_cast<int>(type);
        }
      }
    }
    if (best_type < 0) break;  // nothing left to read: the rest stay additive with NaN sizes
    const std::size_t flag = open[best_row];
    const auto row = static_cast<Eigen::Index>(best_row);
    out.type[flag] = static_cast<outlier_type>(best_type);
    out.size[static_cast<Eigen::Index>(flag)] = effects.size(row, best_type);
    out.statistic[static_cast<Eigen::Index>(flag)] = effects.statistic(row, best_type);
    adjusted -= outlier_paths(
        static_cast<int>(y.size()), phi, theta,
        {outlier_event{at[flag], out.type[flag], effects.size(row, best_type)}}, decay, d);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(best_row));
  }
  return out;
}

}  // namespace quorvex
