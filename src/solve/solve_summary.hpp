// What every solve of a fit reports, whichever minimiser ran it (the
// package's converged solve or Ceres for the module's estimator stages): its
// ending as one of the documented statuses, its counts and its final value;
// the minimiser's own account, prose included, only in `report`.
#pragma once

#include <limits>
#include <string>

#include "solve/solve_status.hpp"

namespace quorvex {

struct solve_summary {
  solve_status status = solve_status::line_search_failure;
  int iterations = 0;   // as the fit's n_iter counts them
  int evaluations = 0;  // criterion (and gradient) evaluations
  // The minimiser's form of the criterion at the end.
  double final_value = std::numeric_limits<double>::quiet_NaN();
  std::string report;  // the minimiser's own text

  bool converged() const { return status == solve_status::converged; }
};

}  // namespace quorvex
