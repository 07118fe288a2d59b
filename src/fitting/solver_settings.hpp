// The solver of the fitting road: how tightly it solves and how it is
// stopped from outside. (How its ending is told to a user: the statuses of
// solve/solve_status.hpp.)
#pragma once

#include <ceres/ceres.h>

#include <quorvex/fitting.hpp>
#include <utility>

#include "solve/stop_callback.hpp"

namespace quorvex {

// A fit's stop request, latched: once the caller's callback has said yes,
// poll() says yes from then on, so every later solve of the same fit ends at
// its first iteration too. The fit's road polls it through its stop
// callback (road::stop_requested), which every minimiser asks between
// iterations (solve/minimiser.hpp).
class stop_poller {
 public:
  explicit stop_poller(stop_callback stop_requested) : stop_requested_(std::move(stop_requested)) {}
  // Whether a stop has been requested (latched).
  bool poll();
  bool stopped() const { return stopped_; }

 private:
  stop_callback stop_requested_;
  bool stopped_ = false;
};

// The options of every Ceres solve of one fit: the settings' tolerance (the
// converged solve's relative Newton decrement, see solve/converged_solve.hpp)
// as function_tolerance and the iteration limit.
ceres::Solver::Options fitting_solver_options(const fit_settings& settings);

}  // namespace quorvex
