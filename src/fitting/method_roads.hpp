// The estimators the fitting road runs, by name, each along a road from a
// given start with the fit's solver options.
#pragma once

#include <ceres/ceres.h>

#include <quorvex/records.hpp>
#include <string>
#include <vector>

namespace quorvex {

struct estimate_outcome {
  arma_fit fit;  // refers to the model it was given
  // The innovation scale the method's criterion uses (NaN for the classical
  // methods, whose scale the outputs derive from the residuals).
  double scale;
  std::vector<ceres::Solver::Summary> summaries;  // every solve, in order
  // The robust road's pretest and choice (robust_road.hpp): "clean" or
  // "outliers", the count of residuals beyond 3 scales, and the candidate
  // returned ("efficient_mm", "robust_bip_mm" or "bip_mm"). Empty and -1 on
  // every other road.
  std::string pretest = "";
  int pretest_outliers = -1;
  std::string candidate = "";
  // The robust road's consistency shift of (phi, theta) on a contaminated
  // series (fitting/consistency_shift.hpp); empty otherwise.
  vector consistency_shift = vector(0);
};

// Whether `method` names one of the robust methods.
bool is_robust_method(const std::string& method);

// Throws std::invalid_argument for a name that is not a method of the road.
void check_method_name(const std::string& method);

// Runs `method` on the model from `start` (its params and result become the
// initial values of the first stage) with the given options.
estimate_outcome run_method(const std::string& method, const arma_model& model,
                            const arma_fit& start, const ceres::Solver::Options& options);

}  // namespace quorvex
