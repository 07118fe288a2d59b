// The statuses a caller reads: a Ceres solve's ending mapped onto the
// documented set, its prose kept in the report only.
#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "solve/ceres_minimiser.hpp"
#include "solve/solve_status.hpp"

namespace {

using quorvex::solve_status;

TEST(SolveStatus, CeresEndingsMapOntoTheDocumentedStatuses) {
  // Ceres' own explanation of a failed line search (as it leaked into a
  // fit's status once): it must end up in the report, never as the status.
  const std::string prose =
      "Numerical failure in line search, failed to find a valid step size, (did not run out of "
      "iterations) using initial_step_size: 1, initial_cost: 0.5, initial_gradient: -3.47139e-05.";
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    ceres::TerminationType termination;
    double final_cost;
    const char* status;
  };
  for (const row& r : {row{ceres::CONVERGENCE, 1.0, "converged"},
                       row{ceres::NO_CONVERGENCE, 1.0, "iteration limit"},
                       row{ceres::USER_SUCCESS, 1.0, "iteration limit"},
                       row{ceres::USER_FAILURE, 1.0, "interrupted"},
                       row{ceres::FAILURE, 1.0, "line search failure"},
                       row{ceres::FAILURE, inf, "non-finite criterion"},
                       row{ceres::FAILURE, std::nan(""), "non-finite criterion"}}) {
    ceres::Solver::Summary summary;
    summary.termination_type = r.termination;
    summary.final_cost = r.final_cost;
    summary.message = prose;
    summary.iterations.resize(7);
    const quorvex::solve_summary out = quorvex::summary_of(summary);
    EXPECT_STREQ(quorvex::status_name(out.status), r.status) << r.termination;
    EXPECT_EQ(out.converged(), std::string(r.status) == "converged");
    EXPECT_EQ(out.report, prose);
    EXPECT_EQ(out.iterations, 7);
  }
}

TEST(SolveStatus, NamesAreDistinctAndRecognised) {
  std::set<std::string> names;
  for (solve_status status : quorvex::k_all_statuses) {
    const std::string name = quorvex::status_name(status);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(quorvex::is_status_name(name));
  }
  // The set the package documents (python/quorvex/_results.py, status).
  EXPECT_EQ(names,
            (std::set<std::string>{"converged", "merged", "iteration limit", "interrupted",
                                   "non-finite criterion", "flat criterion", "line search failure",
                                   "boundary", "degenerate scale", "many outliers",
                                   "mean outside data", "near unit root", "error", "not fitted"}));
  EXPECT_FALSE(quorvex::is_status_name("Numerical failure in line search"));
}

}  // namespace
