// The type, size and statistic of each flagged observation, the flags taken
// one at a time in the manner of Chen and Liu's (1993) detection: of the
// flags not yet typed, the one with the largest absolute statistic (of the
// types sought) is typed first, and the series is adjusted for it before the
// others are tested again. Tested all at once, as if each were alone, two
// neighbouring flags of one level shift would each claim the whole shift,
// and a faulty reading would leave its echo in the residuals that the next
// flag's statistics read.
#pragma once

#include <quorvex/outlier_effects.hpp>
#include <quorvex/records.hpp>
#include <vector>

namespace quorvex {

struct typed_outlier_table {
  std::vector<outlier_type> type;  // in the order of the positions asked for
  vector size, statistic;          // of that type, as outlier_effects reads them
};

// The flags at positions `at` typed under the ARIMA(p, d, q) (phi, theta, mu)
// (with seasonal differences D of period s as in outlier_effects)
// with innovation scale sigma, each given the type among `sought` with the
// largest absolute statistic on the series adjusted for the flags typed
// before it (outlier_paths). A flag whose statistics are all undefined is
// typed additive with a NaN size and moves nothing. Throws
// std::invalid_argument as outlier_effects does, and for an empty `sought`.
typed_outlier_table typed_outliers(const vector& y, const vector& phi, const vector& theta,
                                   double mu, double sigma, const std::vector<long>& at,
                                   const std::vector<outlier_type>& sought,
                                   double decay = k_temporary_change_decay, int d = 0,
                                   int seasonal_differences = 0, int period = 0);

}  // namespace quorvex
