// The strength of seasonality of Wang, Smith and Hyndman (2006, Data Mining
// and Knowledge Discovery 13, 335-364): after an additive decomposition
// y_t = T_t + S_t + R_t into trend, seasonal and remainder,
//   F_s = max(0, 1 - Var(R) / Var(S + R)),
// near 1 when the seasonal pattern dominates the detrended series and near 0
// when it is buried in noise. A seasonal difference is proposed when
// F_s > 0.64, the threshold of Hyndman and Athanasopoulos' rule.
//
// The decomposition is the classical one (Kendall and Stuart): the trend a
// centred moving average over one period (2 x s for even s), the seasonal
// figure of each position in the period the mean of the detrended values
// there, centred to sum to zero. In its robust form the averages are
// medians (the trend a running median over s + 1, or s for odd s,
// observations), and before the variances are taken the remainders further
// than 3 robust standard deviations (1.4826 MAD) from their median are
// clipped there. A few additive outliers then neither bend the trend nor the
// seasonal figures, and they no longer swamp Var(R) and Var(S + R), which
// drives the ordinary ratio towards 1 and F_s towards 0.
#pragma once

#include <quorvex/records.hpp>

namespace quorvex {

// The clipping point of the robust remainders, in robust standard deviations.
constexpr double k_seasonal_clip = 3.0;

// F_s of y with period s; throws std::invalid_argument for s < 2, fewer than
// 2 s + 1 values, or non-finite values. NaN when the detrended series is
// constant.
double seasonal_strength(const vector& y, int period, bool robust);

}  // namespace quorvex
