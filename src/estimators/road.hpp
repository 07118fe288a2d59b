// The road of an estimator: where its solves start and how they run.
//
// The estimator functions of include/quorvex/estimators.hpp go the same way
// every time: the Hannan-Rissanen start and the default solver options. The
// package's fitting road (src/fitting) runs the same estimators from other
// starts, with other options, and reads every solver summary; it goes through
// the *_along functions below, which the estimator functions call as well, so
// each estimator's stages are written once.
#pragma once

#include <ceres/ceres.h>

#include <functional>
#include <quorvex/records.hpp>
#include <vector>

#include "kernels/seasonal_factors.hpp"
#include "solve/solve_summary.hpp"
#include "solve/standardise.hpp"
#include "solve/stop_callback.hpp"

namespace quorvex {

struct road {
  // The fit the first solve starts from: its params are the starting values
  // and, with its result, the initial values recorded in the fit.
  arma_fit start;
  ceres::Solver::Options options;
  // When set, every solve appends its summary here, in order.
  std::vector<solve_summary>* summaries = nullptr;
  // The region the package's converged solves keep the estimates in (the
  // estimator functions above do not read these).
  bool enforce_stationarity = true;
  bool enforce_invertibility = true;
  // Parameters the package's converged solves hold at given values, in the
  // order (phi, theta, mu) and the caller's units; NaN marks a free one, and
  // empty holds none.
  std::vector<double> fixed;
  // A seasonal model's factors: the package's converged solves move in their
  // coordinates (solve/solve_coordinates.hpp), and fixed is then in the
  // order (phi, theta, Phi, Theta, mu).
  seasonal_factors seasonal;
  // Polled by every solve along the road between iterations, converged and
  // Ceres alike (solve/minimiser.hpp): true ends them with status
  // "interrupted". Empty: never polled (the estimator functions above).
  stop_callback stop_requested;
  // The fit's model standardised once (solve/standardise.hpp), read by
  // every solve along the road (converged and Ceres alike), or null: each
  // solve then standardises the model itself.
  const standardised_problem* standard = nullptr;
  // Whether the package's least-squares descents evaluate a trial point
  // with its derivatives, which they read at once if the point is taken
  // (converged_solve_settings::trial_derivatives); false runs them as they
  // ran before that, value first.
  bool trial_derivatives = true;
};

// Where the next solve of a road writes its summary: a new entry of
// way.summaries, or nowhere.
inline solve_summary* next_summary(const road& way) {
  if (way.summaries == nullptr) return nullptr;
  way.summaries->emplace_back();
  return &way.summaries->back();
}

// The Hannan-Rissanen start and the default options (what the estimator
// functions use). Checks the model first.
road hannan_rissanen_road(const arma_model& model);

// The estimators along a road. Each checks the model before any work.
arma_fit ols_along(const arma_model& model, const road& way);
arma_fit mle_along(const arma_model& model, const road& way);
arma_fit s_along(const arma_model& model, const road& way);
arma_fit mm_along(const arma_model& model, const road& way);

}  // namespace quorvex
