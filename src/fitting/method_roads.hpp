// The estimators the fitting road runs, by name, each along a road from a
// given start with the fit's solver settings.
//
// Every stage is solved by the package's converged solve
// (converged_solve.hpp) on the criteria of stage_criteria.hpp, in the
// coordinates that keep the estimates stationary and invertible when the
// road asks for it; the stages and the choices between them are those of the
// estimators in src/estimators.
#pragma once

#include <ceres/ceres.h>

#include <cstdint>
#include <functional>
#include <quorvex/fit_methods.hpp>
#include <quorvex/order_limits.hpp>
#include <quorvex/records.hpp>
#include <string>
#include <vector>

#include "criteria/criterion.hpp"
#include "estimators/road.hpp"
#include "solve/solve_summary.hpp"

namespace quorvex {

struct estimate_outcome {
  arma_fit fit;  // refers to the model it was given
  // The innovation scale the method's criterion uses (NaN for the classical
  // methods, whose scale the outputs derive from the residuals): the S scale
  // for s and mm, the fixed scale of the refinements for the BIP-MM estimator.
  double scale;
  std::vector<solve_summary> summaries;  // every solve, in order
  // The robust road's pretest and choice (robust_road.hpp): "clean",
  // "few_outliers", "gross_outliers" or "outliers", the count of residuals beyond 3 scales, and
  // the name of the candidate returned (fit_report::candidate lists them).
  // Empty and -1 on every other road.
  std::string pretest = "";
  int pretest_outliers = -1;
  std::string candidate = "";
  // The robust road's consistency shift of (phi, theta) on a contaminated
  // series (fitting/consistency_shift.hpp); empty otherwise.
  vector consistency_shift = vector(0);
  // The solves the returned fit rests on, as indices into summaries; empty
  // when it rests on all of them. The robust road also runs solves whose
  // fits it may discard (the reference candidate), and their outcome does
  // not make the returned fit converged or not.
  std::vector<std::size_t> deciding_solves;
  // The returned fit lies on the edge of the region the road keeps its
  // estimates in: the criterion may still fall beyond it, so the fit is not
  // at a stationary point and is not reported converged.
  bool at_region_edge = false;
  // The bound cb of the BIP recursion the returned fit's residuals run with
  // (a BIP-MM fit: the recursion at cb sigma, the loss at sigma); 1 but for
  // the robust road's tightly bounded candidate.
  double bip_bound = 1.0;
  // The fit's information criteria read the BIP residuals (bound 1) at the
  // fit's scale rather than the residuals of its own recursion: the BIP-MM estimator's MM
  // refinement and the robust road's MM or tightly bounded BIP-MM fits, so
  // that every order of a comparison is judged on the recursion that stops
  // outliers from propagating, whichever refinement won.
  bool compared_on_bip_residuals = false;
  // The robust road's corrected fit x - b(x): the Jacobian of the correction
  // in (phi, theta), I - db/dx, which carries the covariance of the
  // uncorrected fit to the returned one; empty for every other fit.
  Eigen::MatrixXd correction_jacobian;
  // The same fit's covariance before the correction (of x_B, in the caller's
  // units), by the bootstrap of bounded_bip_bootstrap.hpp: infer_fit carries
  // it by correction_jacobian in place of the M-estimator sandwich. Empty
  // for every other fit and where the bootstrap has no result.
  Eigen::MatrixXd uncorrected_covariance;
};

// The region a fit keeps its estimates in.
struct solve_region {
  bool stationary = true;
  bool invertible = true;
  // Values held fixed (road::fixed).
  std::vector<double> fixed;
  // A seasonal model's factors (road::seasonal).
  seasonal_factors seasonal;
  // Whether the descents differentiate their trial points (road::trial_derivatives).
  bool trial_derivatives = true;
};

// A method of the fitting road: the registry's row of facts
// (quorvex/fit_methods.hpp) and the runner of its stages. The rows, facts and
// runner together, are the table of fit_method_registry.cpp. A method of one
// stage without a fixed scale (ols, the filtered tau estimator) has no runner
// of its own: `stage` names its criterion (criteria/criterion.hpp), which
// run_one_stage solves from the road's start.
struct method_road {
  fit_method facts;
  estimate_outcome (*run)(const arma_model& model, road& way);
  const char* stage = nullptr;
};

// Every method's road, in the registry's order.
const std::vector<method_road>& method_road_table();

// The road of a method, looked up once per fit; std::invalid_argument
// listing the methods for a name that is none of them.
const method_road& find_road(const std::string& method);

// Whether `method` names one of the robust methods.
bool is_robust_method(const std::string& method);

// Throws std::invalid_argument for a name that is not a method of the road.
void check_method_name(const std::string& method);

// The practical limits on the order: quorvex/order_limits.hpp.

// Counted work (quorvex/interruption.hpp) a fit may do, per observation but
// at least the floor, before its solves stop at their next iteration with
// status "iteration limit". Above what a fit within the order limits needs
// to converge on a well-posed model (mle AR(20) at n = 1,000 counts 2.4e9),
// it bounds the fits whose solves would otherwise run through maxiter slow
// iterations on a kinked or flat criterion (mle and filtered tau with both p and q
// large): at the floor, about 8 s of processor time.
constexpr std::int64_t k_work_limit_per_observation = 3'000'000;
constexpr std::int64_t k_work_limit_floor = 3'000'000'000;

// Runs `method` on the model from `start` (its params and result become the
// initial values of the first stage) with the given options: tol is the
// options' function_tolerance, maxiter their max_num_iterations. The
// solves, converged and Ceres alike, poll stop_requested between iterations
// (may be empty: never polled, and no work limit asked). Every
// solve works on `standard`, the model standardised once for the fit (made
// here when null).
estimate_outcome run_method(const method_road& method, const arma_model& model,
                            const arma_fit& start, const ceres::Solver::Options& options,
                            const solve_region& region = solve_region(),
                            const std::function<bool()>& stop_requested = {},
                            const standardised_problem* standard = nullptr);

// The runners of the table, for roads that combine them (each reads
// way.start, way.options, the region fields and appends its summaries).
// A method of one stage without a fixed scale (ols, filtered tau): that
// stage's solve from the start; the outcome carries no scale, since the
// outputs derive it from the stage's own residuals.
estimate_outcome run_one_stage(const criterion_facts& stage, const arma_model& model, road& way);
estimate_outcome run_mle_converged(const arma_model& model, road& way);
estimate_outcome run_s_converged(const arma_model& model, road& way);
estimate_outcome run_mm_converged(const arma_model& model, road& way);
estimate_outcome run_bip_mm_converged(const arma_model& model, road& way);
// The package's recommended robust road (robust_road.hpp) from a robust
// start; from the Hannan-Rissanen start, the BIP-MM estimator's road
// unchanged.
estimate_outcome run_robust_road(const arma_model& model, road& way);

}  // namespace quorvex
