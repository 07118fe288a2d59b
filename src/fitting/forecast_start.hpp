// The state a robust fit's forecasts start from, and the scale of their
// intervals: the exact Gaussian filter at the fit's estimates, run over the
// readings that are the process's own and blind to those that are not.
//
// A robust fit's residual recursion bounds every large prediction error, and
// so does the cleaning filter (kernels/cleaning_filter.hpp) whose last state
// the fit reports. That is the right reading of a faulty value (an additive
// outlier: the process went on without it), but the wrong one of a genuine
// shock (an innovation outlier, a level shift, a temporary change, a large
// draw of heavy-tailed innovations): the process carries a shock, and so
// must its forecast. Bounding a shock in the last few readings throws the
// forecast by the shock's size times its weight psi_h in the forecast,
// e.g. 0.6 * 5 for an innovation outlier of 5 at the end of an AR(1) with
// phi = 0.6. Even on clean Gaussian series, the 5 % of errors beyond 2
// prediction standard deviations that the bounded update discounts cost more
// in the forecast than the estimates' own error.
//
// So the forecast's filter takes every reading in whole except those typed as
// faulty:
//   - a reading is flagged when its robust score (the fit's) exceeds
//     k_forecast_flag_bound = 2.5 in absolute value;
//   - the flags are typed as additive outlier, innovation outlier, level
//     shift or temporary change at the fit's estimates and scale
//     (fitting/typed_outliers.hpp);
//   - a flag typed additive is a faulty reading: the filter skips it, as a
//     missing value; every other reading is taken in by the Gaussian update.
// The last reading has no successor, and at the end of the series the four
// effects leave the same single residual: the typing cannot tell them apart
// there. Nor can it at the first max(p, q) readings, the pre-sample values of
// the residual recursion it reads (fitting/outlier_effects.hpp): a reading's
// own residual is not read there, an innovation outlier has no statistic at
// all, and the other types are compared on the tails of their signatures
// only (a faulty first reading of a persistent AR was typed a temporary
// change or a level shift). A flag at those readings is judged by the
// series' own record, its outliers the typing reads in full (scores beyond
// the fit's outlier threshold, 3.3 by default), genuine or faulty as typed.
// Taking in a faulty reading and skipping a genuine one of the same size cost
// the forecast the same (the reading's error times its weight in the
// forecast), so the more frequent kind is the better bet. The record is of faulty readings when
// it holds one at least and no fewer than genuine outliers (where the typing
// cannot tell the two apart, as in an MA(1) with a small theta, it splits
// them about evenly), and of genuine shocks when these
// outnumber the faulty ones by k_genuine_margin = 2 or more: the Gaussian tail
// of a long clean series holds an outlier typed as a shock now and then
// (one of 4 standard deviations in 500 readings), and a faulty last reading of
// such a series must not be taken for a shock on that evidence.
//   - such a reading beyond the threshold is skipped unless the record is of
//     genuine shocks;
//   - such a reading between 2.5 and the threshold is taken in: on a clean
//     Gaussian series one reading in 80 lies there, and every one is
//     genuine.
// A series whose record is of faulty readings keeps the fit's own state, the
// cleaning filter's (kernels/cleaning_filter.hpp), and its scale: there a
// moderate error is more often a faulty reading short of the flags, or one
// the typing took for a shock, than in other series, and the filter's
// bounded update is the better bet for it. (Taking every unflagged reading in
// whole cost 9 to 23 % more in the one-step forecasts of series with 5 % of
// faulty readings: bench/forecast_accuracy.py.)
//
// The intervals' scale is the root mean square of the standardised
// prediction errors v_t / sqrt(f_t) of that filter over the readings it takes
// in: the standard deviation of the innovations the forecast will meet,
// heavy tails and genuine shocks included, and without the faulty readings.
// A robust scale (the fit's sigma) is consistent for the Gaussian core only:
// its intervals covered 85 to 91 % of the next values under Student-t(3)
// innovations or 5 % of innovation outliers.
#pragma once

#include <Eigen/Core>
#include <quorvex/records.hpp>

namespace quorvex {

constexpr double k_forecast_flag_bound = 2.5;
constexpr int k_genuine_margin = 2;

struct forecast_start {
  vector state;                      // a_{n-1|n-1}, data units
  Eigen::MatrixXd state_covariance;  // P_{n-1|n-1}, units of sigma^2
  double sigma = 0.0;                // the intervals' scale
};

// The start for the model (phi, theta, mu) with the fit's scale sigma,
// robust scores on y (NaN where the recursion has none) and outlier
// threshold. Returns false,
// leaving `out` untouched, for a series with missing values, a scale that is
// not a positive number, a series whose record is of faulty readings, or an AR
// part that is not stationary (the filter has no stationary start there):
// the fit's own state and scale stand then.
bool typed_forecast_start(const vector& y, const arma_params& params, double sigma,
                          const vector& scores, double threshold, forecast_start& out);

}  // namespace quorvex
