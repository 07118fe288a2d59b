// The KPSS statistic of Kwiatkowski, Phillips, Schmidt and Shin (1992, J.
// Econometrics 54, 159-178) for the null hypothesis that a series is
// stationary about a level:
//   e_t = y_t - mean(y),  S_t = e_1 + ... + e_t,
//   eta = sum_t S_t^2 / (n^2 s^2(l)),
//   s^2(l) = (1/n) sum_t e_t^2 + (2/n) sum_{j=1..l} (1 - j/(l+1)) sum_{t>j} e_t e_{t-j}
// (the Newey-West long-run variance with Bartlett weights and l lags). Under
// the null eta has a fixed limiting law (5 % critical value 0.463); a unit
// root makes it grow with n.
#pragma once

#include <quorvex/records.hpp>

namespace quorvex {

// eta of y with l lags; throws std::invalid_argument for fewer than 3
// values, l < 0 or l >= n, and non-finite values. NaN for a constant series.
double kpss_statistic(const vector& y, int lags);

// The short lag rule of R's tseries and forecast packages: floor(4 (n/100)^0.25).
int kpss_short_lags(int n);

}  // namespace quorvex
