#include "fitting/solver_settings.hpp"

#include <quorvex/interruption.hpp>

#include "estimators/frame.hpp"

namespace quorvex {

bool stop_poller::poll() {
  if (!stopped_ && stop_requested_ && stop_requested_()) stopped_ = true;
  return stopped_;
}

ceres::CallbackReturnType stop_poller::operator()(const ceres::IterationSummary&) {
  if (poll()) return ceres::SOLVER_ABORT;
  // The fit's work limit ends a solve as its iteration limit would; Ceres
  // reports it as USER_SUCCESS, which only this callback asks for.
  if (work_limit_reached()) return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
  return ceres::SOLVER_CONTINUE;
}

ceres::Solver::Options fitting_solver_options(const fit_settings& settings, stop_poller* poller) {
  ceres::Solver::Options options = solver_options();
  options.function_tolerance = settings.tol;
  options.max_num_iterations = settings.maxiter;
  if (poller != nullptr) options.callbacks.push_back(poller);
  return options;
}

}  // namespace quorvex
