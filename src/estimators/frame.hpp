// The estimation frame shared by every estimator: solver options, the
// one-time logging set-up, parameter blocks (with placeholders for empty
// orders), the solve, and the assembly of the fit.
//
// Each estimator supplies a cost functor that yields one residual r from the
// blocks (phi, theta, mu); the solver minimises r^2 / 2. The fit's final_cost
// is r itself, re-evaluated in double precision at the solution.
#pragma once

#include <ceres/ceres.h>
#include <ceres/dynamic_autodiff_cost_function.h>

#include <quorvex/records.hpp>

namespace quorvex {

// Derivatives are propagated four parameters per pass (ceres::Jet<double, 4>).
constexpr int k_jet_stride = 4;

// Default options with one change: the line-search minimiser (L-BFGS, Wolfe).
ceres::Solver::Options solver_options();

// Initialises glog once per process ("quorvex", fatal messages only, nothing
// copied to stderr); skips InitGoogleLogging when the process already did it.
void ensure_logging();

// Wraps a heap-allocated functor in an autodiff cost function that owns it.
template <typename Functor>
ceres::DynamicCostFunction* autodiff_cost(Functor* functor) {
  return new ceres::DynamicAutoDiffCostFunction<Functor, k_jet_stride>(functor);
}

// Minimises the residual of `cost` (which must have no parameter blocks yet)
// from start.params, and returns a fit with the given method whose initial
// values are start's params and result. Takes ownership of `cost`.
arma_fit solve_from(const arma_model& model, const arma_fit& start,
                    ceres::DynamicCostFunction* cost, estimation_method method,
                    const ceres::Solver::Options& options);

// The frame from a Hannan-Rissanen start: checks the model, takes the start,
// then solves with the functor that make_functor() builds.
template <typename MakeFunctor>
arma_fit estimate_from_hannan_rissanen(const arma_model& model, estimation_method method,
                                       MakeFunctor make_functor);

}  // namespace quorvex

#include <quorvex/estimators.hpp>

#include "model/model_checks.hpp"

namespace quorvex {

template <typename MakeFunctor>
arma_fit estimate_from_hannan_rissanen(const arma_model& model, estimation_method method,
                                       MakeFunctor make_functor) {
  check_model(model);
  const arma_fit start = hannan_rissanen(model);
  return solve_from(model, start, autodiff_cost(make_functor()), method, solver_options());
}

}  // namespace quorvex
