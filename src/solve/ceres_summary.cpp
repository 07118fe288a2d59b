/*
 * Translates a finished Ceres solve into the library's own summary, branching on termination type
 * alone and copying counts, cost and message unchanged.
 */
#include "solve/ceres_summary.hpp"

#include <cmath>

namespace quorvex {

solve_summary summary_of(const ceres::Solver::Summary& summary) {
  solve_summary out;
  switch (summary.termination_type) {
    case ceres::CONVERGENCE:
      out.status = solve_status::converged;
      break;
    case ceres::NO_CONVERGENCE:
    case ceres::USER_SUCCESS:
      out.status = solve_status::iteration_limit;
      break;
    case ceres::USER_FAILURE:
      out.status = solve_status::interrupted;
      break;
    default:
      out.status = std::isfinite(summary.final_cost) ? solve_status::line_search_failure
                                                     : solve_status::non_finite_criterion;
      break;
  }
  // Ceres logs the starting point as iteration 0, so five steps, rejected ones included, count as
  // 6.
  out.iterations = static_cast<int>(summary.iterations.size());
  out.evaluations = summary.num_residual_evaluations;
  // Ceres' cost halves the squared residuals: 3 and 4 give 12.5, not 25.
  out.final_value = summary.final_cost;
  out.report = summary.message;
  return out;
}

}  // namespace quorvex
