// The solver of the fitting road: how tightly it solves, how it is stopped
// from outside, and how its ending is told to a user.
#pragma once

#include <ceres/ceres.h>

#include <functional>
#include <memory>
#include <quorvex/fitting.hpp>
#include <string>

namespace quorvex {

// Polls a stop request between solver iterations; a request ends the solve
// (termination USER_FAILURE, reported as "interrupted") and stays latched, so
// every later solve of the same fit ends at its first iteration too.
class stop_poller : public ceres::IterationCallback {
 public:
  explicit stop_poller(std::function<bool()> stop_requested)
      : stop_requested_(std::move(stop_requested)) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override;
  bool stopped() const { return stopped_; }

 private:
  std::function<bool()> stop_requested_;
  bool stopped_ = false;
};

// The options of every solve of one fit: the settings' tolerance (the
// converged solve's relative Newton decrement, see fitting/converged_solve.hpp)
// as function_tolerance, the iteration limit, and the poller when one is given.
ceres::Solver::Options fitting_solver_options(const fit_settings& settings, stop_poller* poller);

// "converged", "iteration limit", "interrupted", or the ending a converged
// solve wrote into the summary's message ("flat criterion", "line search
// failure", "non-finite criterion", "boundary"), from a solver summary.
std::string termination_status(const ceres::Solver::Summary& summary, bool interrupted);

}  // namespace quorvex
