// The solver of the fitting road: how tightly it solves and how it is
// stopped from outside. (How its ending is told to a user: the statuses of
// solve/solve_status.hpp.)
#pragma once

#include <ceres/ceres.h>

#include <functional>
#include <memory>
#include <quorvex/fitting.hpp>
#include <string>

namespace quorvex {

// Polls a stop request between solver iterations; a request ends the solve
// (status "interrupted") and stays latched, so every later solve of the same
// fit ends at its first iteration too. The converged solves call poll()
// (road::stop_requested); Ceres solves call it as an iteration callback,
// which also ends them at the fit's work limit (termination USER_SUCCESS,
// status "iteration limit").
class stop_poller : public ceres::IterationCallback {
 public:
  explicit stop_poller(std::function<bool()> stop_requested)
      : stop_requested_(std::move(stop_requested)) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override;
  // Whether a stop has been requested (latched).
  bool poll();
  bool stopped() const { return stopped_; }

 private:
  std::function<bool()> stop_requested_;
  bool stopped_ = false;
};

// The options of every solve of one fit: the settings' tolerance (the
// converged solve's relative Newton decrement, see fitting/converged_solve.hpp)
// as function_tolerance, the iteration limit, and the poller when one is given.
ceres::Solver::Options fitting_solver_options(const fit_settings& settings, stop_poller* poller);

}  // namespace quorvex
