#include "fitting/typed_outliers.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "fitting/outlier_effects.hpp"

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

  // The series adjusted for the flags typed so far is read through one
  // reader whose residuals each typed event is taken out of in place (the
  // residual recursion is linear: an event moves the residuals from its time
  // on by its size times its signature), so a flag costs the residuals its
  // event moves and the windows that read them, not a pass over the whole
  // series and every window. Where that is not taken (a series with gaps, an
  // integrated model, an event among the pre-sample values: see
  // outlier_reader::removes_in_place) the reader is made again from the
  // series less the paths of every event typed so far.
  outlier_reader reader(y, phi, theta, mu, sigma, decay, d, seasonal_differences, period);
  std::vector<outlier_reader::sums> windows(count);
  for (std::size_t i = 0; i < count; ++i) windows[i] = reader.window_sums(at[i]);
  std::vector<outlier_event> typed;
  std::vector<std::size_t> open(count);
  for (std::size_t i = 0; i < count; ++i) open[i] = i;
  while (!open.empty()) {
    // The open flag with the largest statistic of a sought type.
    std::size_t best_row = 0;
    int best_type = -1;
    double best = -1.0, best_size = 0.0, best_statistic = 0.0;
    for (std::size_t k = 0; k < open.size(); ++k) {
      outlier_reader::sums sums = windows[open[k]];
      reader.add_tail(at[open[k]], sums);
      for (outlier_type type : sought) {
        double size = 0.0, statistic = 0.0;
        reader.effect(sums, static_cast<int>(type), size, statistic);
        const double value = std::abs(statistic);
        if (std::isfinite(value) && value > best) {
          best = value;
          best_row = k;
          best_type = static_cast<int>(type);
          best_size = size;
          best_statistic = statistic;
        }
      }
    }
    if (best_type < 0) break;  // nothing left to read: the rest stay additive with NaN sizes
    const std::size_t flag = open[best_row];
    const auto type = static_cast<outlier_type>(best_type);
    out.type[flag] = type;
    out.size[static_cast<Eigen::Index>(flag)] = best_size;
    out.statistic[static_cast<Eigen::Index>(flag)] = best_statistic;
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(best_row));
    typed.push_back(outlier_event{at[flag], type, best_size});
    if (reader.removes_in_place(at[flag])) {
      const std::pair<int, int> moved = reader.remove(at[flag], type, best_size);
      for (std::size_t i : open) {
        if (reader.window_reads(at[i], moved)) windows[i] = reader.window_sums(at[i]);
      }
    } else {
      const vector adjusted = y - outlier_paths(static_cast<int>(y.size()), phi, theta, typed,
                                                decay, d, seasonal_differences, period);
      reader =
          outlier_reader(adjusted, phi, theta, mu, sigma, decay, d, seasonal_differences, period);
      for (std::size_t i : open) windows[i] = reader.window_sums(at[i]);
    }
  }
  return out;
}

}  // namespace quorvex
