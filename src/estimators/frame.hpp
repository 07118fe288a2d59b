// The estimation frame shared by every estimator: solver options, the
// one-time logging set-up, parameter blocks (with placeholders for empty
// orders), the solve, and the assembly of the fit.
//
// Each estimator supplies a cost functor that yields one number, its
// criterion c, from the blocks (phi, theta, mu). The solver minimises r^2 / 2
// for a residual r that has the same minimisers as c:
//   - r = c for criteria that are never negative (sums of squares, scales,
//     mean losses);
//   - r = exp((c / n - log n) / 2) for log-type criteria (the Gaussian
//     likelihood and the filtered tau criterion), which go negative on
//     small-scale data. Both criteria are n log(scale^2 of the innovations)
//     + sum log(relative prediction variances) + n log n, so r is the
//     innovation scale times the geometric mean of the relative prediction
//     standard deviations: positive, increasing with c, and of order one on
//     standardised data, which keeps the line search's first steps well
//     scaled. The solver's relative function tolerance then reads as a change
//     of c per observation.
// The fit's final_cost is c itself, evaluated in double precision at the
// solution on the caller's model.
//
// Units. The solver's gradient tolerance and step limits are absolute, while
// mu lives in the units of the data and phi, theta do not; solved as it
// comes, the same problem in other units would stop elsewhere. Every solve
// therefore runs on a standardised copy of the model, (y - location) / scale
// with the model's median mu as location and its M-scale sigma as scale, and
// maps the estimates back. All the criteria are affine-equivariant, so the
// estimates of a y + b are a phi, theta and a mu + b whatever a > 0 and b.
#pragma once

#include <ceres/ceres.h>
#include <ceres/dynamic_autodiff_cost_function.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <quorvex/estimators.hpp>
#include <quorvex/records.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernels/jet.hpp"
#include "records/model_checks.hpp"
#include "solve/ceres_minimiser.hpp"
#include "solve/solve_summary.hpp"
#include "solve/standardise.hpp"
#include "solve/stop_callback.hpp"

namespace quorvex {

// Default options with one change: the line-search minimiser (L-BFGS, Wolfe).
ceres::Solver::Options solver_options();

// Wraps a functor in an autodiff cost function that owns it.
template <typename Functor>
std::unique_ptr<ceres::DynamicCostFunction> autodiff_cost(std::unique_ptr<Functor> functor) {
  return std::make_unique<ceres::DynamicAutoDiffCostFunction<Functor, k_jet_stride>>(
      functor.release());
}

// How the solver sees a criterion (see the top of this file).
enum class criterion_form { as_is, exp_per_observation };

// How one solve runs and what it reports, as solve_from and
// solve_in_factors hand it on: the method its fit carries, the solver's
// options, the stop callback polled between iterations, where its summary
// goes (null: nowhere) and the values it holds (null or empty: none).
struct solve_settings {
  estimation_method method;
  const ceres::Solver::Options& options;
  const stop_callback& stop;
  solve_summary* summary_out;
  const std::vector<double>* held;
};

namespace detail {

// The residual exp((c / n - log n) / 2) of a log-type criterion c.
template <typename Functor>
struct exp_per_observation {
  exp_per_observation(std::unique_ptr<Functor> inner, double n)
      : inner(std::move(inner)), half_inverse_n(0.5 / n), shift(n * std::log(n)) {}

  std::unique_ptr<Functor> inner;
  double half_inverse_n;
  double shift;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    using std::exp;
    if (!(*inner)(blocks, residual)) return false;
    residual[0] = exp((residual[0] - shift) * half_inverse_n);
    return true;
  }
};

// The criterion of a functor in double precision at a parameter set.
template <typename Functor>
double criterion_at(const Functor& functor, const arma_params& params) {
  double ar_unused = 0.0, ma_unused = 0.0;
  const double* blocks[3] = {params.phi.size() > 0 ? params.phi.data() : &ar_unused,
                             params.theta.size() > 0 ? params.theta.data() : &ma_unused,
                             &params.mu};
  double value = 0.0;
  if (!functor(blocks, &value)) return std::nan("");
  return value;
}

// The non-template part of solve_from: the solve of `solver_cost` on the
// standardised model from `from` (in the caller's units), and the fit.
arma_fit solve_prepared(const arma_model& model, const arma_fit& start, const arma_params& from,
                        const unit_change& units,
                        std::unique_ptr<ceres::DynamicCostFunction> solver_cost,
                        const std::function<double(const arma_params&)>& final_criterion,
                        const solve_settings& how);

// The fit a solve from `start` ended with, at `estimate` (the caller's units)
// with the criterion final_cost there, and its summary handed to
// how.summary_out; `summary` null for a solve that had nothing free (it
// ends where it starts, converged).
arma_fit solved_fit(const arma_model& model, const arma_fit& start, arma_params estimate,
                    double final_cost, const solve_summary* summary, const std::string& report,
                    const solve_settings& how);

}  // namespace detail

// Minimises the criterion of the functors that `make` builds, from the
// parameters `from`, and returns a fit with the given method whose initial
// values are start's params and result. make(m, unit) returns a
// std::unique_ptr to a functor of the criterion on the model m, whose data are
// the caller's data divided by `unit` (a functor that holds a fixed scale in
// the caller's units divides it by unit). It is called twice: on the
// standardised model for the solve, and on the caller's model for final_cost.
// `stop` is polled between the solver's iterations (solve/minimiser.hpp;
// empty: never). When summary_out is given, it receives the solver's summary
// (its ending mapped onto the documented statuses, solve/ceres_minimiser.hpp). `standard`
// is the model already standardised (the fit's one standardised problem,
// road::standard), or null: the model is then standardised here. `held`,
// when given and not empty, holds parameters at its values, p + q + 1 of them
// in the order (phi, theta, mu) and the caller's units, NaN for a free one:
// the solve moves the others only (the module's estimators never hold any).
template <typename MakeFunctor>
arma_fit solve_from(const arma_model& model, const arma_fit& start, const arma_params& from,
                    MakeFunctor&& make, estimation_method method,
                    const ceres::Solver::Options& options, const stop_callback& stop,
                    criterion_form form = criterion_form::as_is,
                    solve_summary* summary_out = nullptr,
                    const standardised_problem* standard = nullptr,
                    const std::vector<double>* held = nullptr) {
  using functor_ptr = std::invoke_result_t<MakeFunctor&, const arma_model&, double>;
  using functor_type = typename functor_ptr::element_type;
  check_model(model);
  check_params(model, start.params.phi, start.params.theta);
  check_params(model, from.phi, from.theta);

  std::optional<standardised_problem> own;
  if (standard == nullptr) standard = &own.emplace(standardised_problem_of(model));
  const unit_change& units = standard->units;
  functor_ptr solve_functor = make(standard->model, units.scale);
  std::unique_ptr<ceres::DynamicCostFunction> solver_cost;
  if (form == criterion_form::exp_per_observation) {
    using wrapped = detail::exp_per_observation<functor_type>;
    solver_cost = autodiff_cost(
        std::make_unique<wrapped>(std::move(solve_functor), static_cast<double>(model.n)));
  } else {
    solver_cost = autodiff_cost(std::move(solve_functor));
  }
  const functor_ptr final_functor = make(model, 1.0);
  return detail::solve_prepared(
      model, start, from, units, std::move(solver_cost),
      [&](const arma_params& params) { return detail::criterion_at(*final_functor, params); },
      {method, options, stop, summary_out, held});
}

// The same, from start's own parameters.
template <typename MakeFunctor>
arma_fit solve_from(const arma_model& model, const arma_fit& start, MakeFunctor&& make,
                    estimation_method method, const ceres::Solver::Options& options,
                    const stop_callback& stop, criterion_form form = criterion_form::as_is,
                    solve_summary* summary_out = nullptr,
                    const standardised_problem* standard = nullptr,
                    const std::vector<double>* held = nullptr) {
  return solve_from(model, start, start.params, std::forward<MakeFunctor>(make), method, options,
                    stop, form, summary_out, standard, held);
}

}  // namespace quorvex
