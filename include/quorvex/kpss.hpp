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

// The most lags the statistic takes: its cost is n (l + 1) multiply-adds,
// and the short rule gives 21 lags at n = 10^6.
constexpr int k_kpss_max_lags = 1000;

// eta of y with l lags; throws std::invalid_argument for fewer than 3
// values, l < 0, l >= n or l > k_kpss_max_lags, and non-finite values. NaN
// for a constant series.
double kpss_statistic(const vector& y, int lags);

// The short lag rule of R's tseries and forecast packages: floor(4 (n/100)^0.25).
int kpss_short_lags(int n);

}  // namespace quorvex
