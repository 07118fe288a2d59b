#include "fitting/solver_settings.hpp"

#include <quorvex/interruption.hpp>

#include "estimators/frame.hpp"

namespace quorvex {

ceres::CallbackReturnType stop_poller::operator()(const ceres::IterationSummary&) {
  if (!stopped_ && stop_requested_ && stop_requested_()) stopped_ = true;
  if (stopped_) return ceres::SOLVER_ABORT;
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

std::string termination_status(const ceres::Solver::Summary& summary, bool interrupted) {
  if (interrupted) return "interrupted";
  switch (summary.termination_type) {
    case ceres::CONVERGENCE:
      return "converged";
    case ceres::NO_CONVERGENCE:
    case ceres::USER_SUCCESS:  // the fit's work limit (stop_poller)
      return "iteration limit";
    case ceres::USER_FAILURE:
      return "interrupted";
    default:
      break;
  }
  // The package's converged solves name their ending in the message; a
  // solver's own text (Ceres explains its failures in prose) is never shown
  // as a status.
  for (const char* status :
       {"flat criterion", "line search failure", "non-finite criterion", "boundary"}) {
    if (summary.message == status) return status;
  }
  if (!std::isfinite(summary.final_cost)) return "non-finite criterion";
  return "line search failure";
}

}  // namespace quorvex
