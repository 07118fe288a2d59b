// Ceres behind the minimiser interface (solve/minimiser.hpp).
//
// The caller builds the ceres::Problem (its cost, its parameter blocks, the
// blocks or coordinates it holds constant) and names the blocks x is laid
// over, in order; a solve copies x into them, runs ceres::Solve with the
// given options and copies the end back. The stop callback and the fit's
// work limit are asked through one iteration callback of Ceres, installed
// only when a stop callback is given (the module's own solves run without).
//
// A Ceres solve's summary is read as a solve_summary: its termination mapped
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

#include <string>
#include <vector>

#include "solve/minimiser.hpp"

namespace quorvex {

class ceres_minimiser : public minimiser {
 public:
  struct block {
    double* data;
    int size;
  };
  // The problem and the blocks must outlive the minimiser.
  ceres_minimiser(ceres::Problem& problem, std::vector<block> blocks,
                  const ceres::Solver::Options& options);
  solve_summary minimise(vector& x, const stop_callback& stop) override;
  // Ceres' own account of the last solve: its FullReport and BriefReport,
  // written when asked for (most solves never are).
  std::string full_report() const { return last_.FullReport(); }
  std::string brief_report() const { return last_.BriefReport(); }

 private:
  ceres::Problem& problem_;
  std::vector<block> blocks_;
  const ceres::Solver::Options& options_;
  ceres::Solver::Summary last_;
};

// The blocks' values laid end to end, in order: the x a ceres_minimiser
// starts from when the blocks already hold the start.
vector values_of(const std::vector<ceres_minimiser::block>& blocks);

solve_summary summary_of(const ceres::Solver::Summary& summary);

// Initialises glog once per process ("quorvex", fatal messages only, nothing
// copied to stderr); skips InitGoogleLogging when the process already did it.
// Every solve runs it first.
void ensure_logging();

}  // namespace quorvex
