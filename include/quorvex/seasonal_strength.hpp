// The strength of seasonality of Wang, Smith and Hyndman (2006, Data Mining
// and Knowledge Discovery 13, 335-364): after an additive decomposition
// y_t = T_t + S_t + R_t into trend, seasonal and remainder,
//   F_s = max(0, 1 - Var(R) / Var(S + R)),
// near 1 when the seasonal pattern dominates the detrended series and near 0
// when it is buried in noise. A seasonal difference is proposed when
// F_s > 0.64, the threshold of Hyndman and Athanasopoulos' rule.
//
// The decomposition is the classical one (Kendall and Stuart) with a
// seasonal component that may change slowly: the trend a centred moving
// average over one period (2 x s for even s), the seasonal component at t
// the mean of the detrended values at t's position in the period over the
// 13 cycles centred on t (fewer near the ends), in the spirit of STL's
// seasonal window of 13. Its robust form follows STL's robustness passes in
// a simpler way: the remainders further than 3 robust standard deviations
// (1.4826 MAD) from their median are clipped there, the series rebuilt from
// trend, seasonal and clipped remainder and decomposed again, three times,
// and the variances are those of the last decomposition with its remainders
// clipped. A few additive outliers then neither bend the trend nor the
// seasonal component, and they no longer swamp Var(R) and Var(S + R), which
// drives the ordinary ratio towards 1 and F_s towards 0. On a clean series
// only the 0.27 % of Gaussian remainders beyond 3 standard deviations are
// touched, so the two forms nearly agree.
#pragma once

#include <quorvex/records.hpp>

namespace quorvex {

// The clipping point of the robust remainders, in robust standard deviations.
constexpr double k_seasonal_clip = 3.0;

// The cycles whose same-position values make the seasonal component at t.
constexpr int k_seasonal_cycles = 13;

// The robustness passes of the robust form.
constexpr int k_seasonal_passes = 3;

// F_s of y with period s; throws std::invalid_argument for s < 2, fewer than
// 2 s + 1 values, or non-finite values. NaN when the detrended series is
// constant.
double seasonal_strength(const vector& y, int period, bool robust);

}  // namespace quorvex
