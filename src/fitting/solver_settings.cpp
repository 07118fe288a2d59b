/*
 * Latches a fit's stop request and overlays the request's tolerance and iteration limit on the
 * shared Ceres options.
 */
#include "fitting/solver_settings.hpp"

#include "estimators/frame.hpp"

namespace quorvex {

bool stop_poller::poll() {
  // Once latched, the callback is not called again; an empty callback never stops a fit.
  if (!stopped_ && stop_requested_ && stop_requested_()) stopped_ = true;
  return stopped_;
}

ceres::Solver::Options fitting_solver_options(const fit_settings& settings) {
  ceres::Solver::Options options = solver_options();
  options.function_tolerance = settings.tol;
  options.max_num_iterations = settings.maxiter;
  return options;
}

}  // namespace quorvex
