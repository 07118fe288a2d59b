// Results that a converged solve can still return and that no user should
// take at face value. Each gets its own status (and converged = false), so
// that a table of fits, a summary and the package's warning all say so:
//   "degenerate scale"   sigma at or below 1e-6 of the series' standard
//                        deviation: the fit explains the series exactly
//                        through ties (a series that is mostly one value, a
//                        stuck sensor), and every standard error, score and
//                        forecast interval built on sigma is meaningless;
//   "many outliers"      more than a quarter of the observations flagged: a
//                        robust fit explains the bulk of the data only, and
//                        when the bulk is not most of it the model is wrong
//                        for the series (a level that wanders, a trend, a
//                        random walk) rather than the data being faulty;
//   "mean outside data"  mu outside [min y, max y]: for a stationary model
//                        the level is inside the range of any series long
//                        enough to fit it; outside it the solve has run off
//                        (or the series is not stationary);
//   "near unit root"     an AR root within 1.02 of the unit circle: the
//                        series behaves like an integrated one, where the
//                        stationary model's mean, intervals and long
//                        forecasts are unreliable; differencing is the
//                        usual remedy.
// The checks run in this order, and only on a fit whose status is still
// "converged".
#pragma once

#include <quorvex/fitting.hpp>

namespace quorvex {

// Share of flagged observations above which a fit is "many outliers".
constexpr double k_many_outliers_share = 0.25;
// sigma at or below this share of the series' standard deviation is
// "degenerate scale".
constexpr double k_degenerate_scale_share = 1e-6;
// An AR root of modulus below this is "near unit root".
constexpr double k_near_unit_root_modulus = 1.02;

// The status the checks above give the report (its own when none applies).
// A mean the caller fixed is not checked against the data.
void diagnose_fit(const vector& y, fit_report& report, bool mean_fixed = false);

}  // namespace quorvex
