// The one interface of the minimisers a fit runs.
//
// Two minimisers stand behind it: the Newton-finished converged solve of the
// package's criteria (solve/converged_solve.hpp), whose "converged" means
// the point is a minimum to the requested precision, and Ceres
// (solve/ceres_minimiser.hpp), which runs the module's estimators at their
// specified settings and the robust road's candidate solves. Each is built
// on its problem and its own settings (tolerance, iteration limit); a solve
// then moves x, in the problem's solver coordinates, from the start to the
// end, polls a plain stop callback between iterations and reports one
// solve_summary, whose ending is one of the documented statuses
// (solve/solve_status.hpp), never a minimiser's own text.
#pragma once

#include <quorvex/records.hpp>

#include "solve/solve_summary.hpp"
#include "solve/stop_callback.hpp"

namespace quorvex {

class minimiser {
 public:
  virtual ~minimiser() = default;
  // Minimises from x, leaving the end in x. `stop` is polled between
  // iterations (empty: never): true ends the solve with status
  // "interrupted"; the fit's work limit (quorvex/interruption.hpp) ends it
  // with status "iteration limit".
  virtual solve_summary minimise(vector& x, const stop_callback& stop) = 0;
};

}  // namespace quorvex
