/*
 * Evaluates one stage's criterion at a given parameter set outside of a solve, and builds the
 * functor that a solve minimises. The stage_criterion overloads meet in the one taking a
 * standardised_problem, which evaluates in standard units and converts the value back to the
 * caller's. series_criterion joins that path except for mle, where it filters y directly in its
 * own units.
 */
#include "solve/stage_criteria.hpp"

#include <algorithm>
#include <limits>
#include <quorvex/stage_criterion.hpp>
#include <stdexcept>
#include <utility>

#include "kernels/steady_state_innovations.hpp"
#include "records/model_checks.hpp"
#include "solve/standardise.hpp"

namespace quorvex {

double stage_criterion(const standardised_problem& problem, const criterion_facts& stage,
                       double fixed_scale, const arma_params& params) {
  const unit_change& units = problem.units;
  // The fixed scale arrives in the caller's units and must shrink with the series: 6 with
  // units.scale 3 becomes 2.
  const std::unique_ptr<criterion> of = stage.make(problem.model, fixed_scale / units.scale, 1.0);
  return of->in_caller_units(of->value(to_standard(params, units)), units.scale);
}

// Standardises the model anew on each call; to evaluate many points, build the problem once and
// use the overload above.
double stage_criterion(const arma_model& model, const criterion_facts& stage, double fixed_scale,
                       const arma_params& params) {
  return stage_criterion(standardised_problem_of(model), stage, fixed_scale, params);
}

double series_criterion(const vector& y, int p, int q, const criterion_facts& stage,
                        double fixed_scale, const arma_params& params) {
  // Negative orders take this path even for mle, so the code below can rely on p and q being at
  // least 0.
  if (stage.method != estimation_method::mle || p < 0 || q < 0) {
    const arma_model model(y, p, q);
    check_model(model);
    return stage_criterion(model, stage, fixed_scale, params);
  }
  if (y.size() == 0) {
    throw std::invalid_argument("the series y is empty: a model needs at least one observation.");
  }
  // The filter reads the coefficients through raw pointers with p and q as lengths, so a mismatch
  // must stop here.
  if (params.phi.size() != p || params.theta.size() != q) {
    throw std::invalid_argument("phi and theta must hold p and q values.");
  }
  const int n = static_cast<int>(y.size());
  kalman_workspace<double> workspace;
  vector e(n);
  double sum_log_f = 0.0;
  // The state dimension is max(p, q + 1), so p = 1, q = 2 gives 3.
  if (!steady_state_innovations(y.data(), n, params.phi.data(), p, params.theta.data(), q,
                                params.mu, std::max(p, q + 1), e.data(), sum_log_f, workspace)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Minus twice the Gaussian log-likelihood with the variance concentrated out, less terms that
  // depend only on the observed count.
  return static_cast<double>(observed_count(y)) * std::log(e.squaredNorm()) + sum_log_f;
}

stage_functor::stage_functor(std::unique_ptr<criterion> of, const solve_coordinates& coordinates)
    : criterion_(std::move(of)), coordinates_(coordinates) {}

// Unlike stage_criterion, this passes fixed_scale on undivided, so it must be in the units of the
// model's series.
stage_functor::stage_functor(const arma_model& model, const criterion_facts& stage,
                             double fixed_scale, const solve_coordinates& coordinates)
    : stage_functor(stage.make(model, fixed_scale, 1.0), coordinates) {}

bool stage_has_fixed_scale(const std::string& stage) { return criterion_named(stage).fixed_scale; }

double series_criterion(const vector& y, int p, int q, const std::string& stage, double fixed_scale,
                        const arma_params& params) {
  return series_criterion(y, p, q, criterion_named(stage), fixed_scale, params);
}

}  // namespace quorvex
