// A Ceres solve's summary read as a solve_summary: its termination mapped
// onto the documented statuses, its prose kept in the report only.
//   CONVERGENCE                 converged
//   NO_CONVERGENCE              iteration limit (max_num_iterations)
//   USER_SUCCESS                iteration limit (the fit's work limit ends a
//                               solve through its callback, successfully)
//   USER_FAILURE                interrupted (a stop request aborts it)
//   FAILURE                     non-finite criterion where the final cost is
//                               not finite; otherwise line search failure
//                               (Ceres' "Numerical failure in line search,
//                               ..." and the like)
#pragma once

#include <ceres/ceres.h>

#include "solve/solve_summary.hpp"

namespace quorvex {

solve_summary summary_of(const ceres::Solver::Summary& summary);

}  // namespace quorvex
