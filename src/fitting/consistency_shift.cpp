/*
 * Estimates by simulation how far the bounded fit lands from the parameters that generated its
 * data. It simulates a series at x with mean 0, measures its scale at those same parameters,
 * minimises the bounded criterion on it starting from x, and returns the solution minus x. The
 * solve goes through solve_in_factors for a seasonal model and solve_from otherwise, and the
 * result is in the coordinates of that solve. The seed is fixed, so equal inputs simulate the same
 * series.
 */
#include "fitting/consistency_shift.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <quorvex/simulate.hpp>
#include <vector>

#include "estimators/frame.hpp"
#include "fitting/factor_solve.hpp"
#include "fitting/robust_criteria.hpp"
#include "solve/standardise.hpp"

namespace quorvex {

vector consistency_shift(const arma_model& model, const arma_params& x, double bound,
                         const ceres::Solver::Options& options, const stop_callback& stop,
                         solve_summary* summary_out, int simulated_length,
                         const std::vector<double>* held, const seasonal_factors& factors) {
  const int p = model.p, q = model.q;
  const bool seasonal = factors.active();
  // For a seasonal model p and q are expanded orders, so the shift is shorter than p + q: orders
  // (1, 0)(1, 0) at season 12 have p = 13 but two coefficients.
  const int k = seasonal ? factors.count() : p + q;
  vector shift = vector::Zero(k);
  if (p + q == 0) return shift;
  // With no length given, n = 700 simulates 10000 values and n = 8000 simulates 16000.
  const int length =
      simulated_length > 0 ? simulated_length : std::max(k_shift_min_length, 2 * model.n);
  const arma_model simulated(
      simulate(x.phi, x.theta, 0.0, length, vector(0), k_shift_burn_in, k_shift_seed), p, q);

  // The scale of the simulated series, as the road finds it on the data: the
  // BIP-S criterion at the innovation scale, here at the true parameters.
  bip_s_workspace<double> ws;
  const double scale =
      bip_s_at_innovation_scale(simulated.y.data(), simulated.n, p, q, simulated.r, x.phi.data(),
                                x.theta.data(), 0.0, standardising_units(simulated).scale, ws);
  if (!(scale > 0.0) || !std::isfinite(scale)) return shift;

  // The held (phi, theta) coefficients at x's values; the simulated mean is free.
  std::vector<double> simulated_held;
  if (held != nullptr && !held->empty()) {
    // Only the first k held entries are copied; the NaN appended in the last place marks the mean
    // as free, whatever the caller held it at.
    simulated_held.assign(held->begin(), held->begin() + k);
    simulated_held.push_back(std::nan(""));
  }
  const arma_fit truth(simulated, arma_params(x.phi, x.theta, 0.0),
                       estimation_result(estimation_method::bmm, true, 0.0, ""));
  if (seasonal) {
    const arma_fit fit = solve_in_factors(
        simulated, factors, truth, truth.params,
        [scale, bound](const arma_model& m, double unit) {
          // The solver's data are divided by `unit`, so the scale is divided by it too; otherwise
          // the bound would clip at a different multiple of the innovation scale.
          return specified_bmm_criterion(m, scale / unit, bound);
        },
        estimation_method::bmm, options, stop, summary_out, nullptr,
        simulated_held.empty() ? nullptr : &simulated_held);
    // Both sides pass through the same mapping to factor coefficients, so the difference is taken
    // entry by entry in one order.
    shift = factor_coefficients(factors, fit.params) - factor_coefficients(factors, x);
    if (!shift.allFinite()) shift.setZero();
    return shift;
  }
  const arma_fit fit = solve_from(
      simulated, truth,
      [scale, bound](const arma_model& m, double unit) {
        return std::make_unique<robust::admissible_functor>(
            specified_bmm_criterion(m, scale / unit, bound));
      },
      estimation_method::bmm, options, stop, criterion_form::as_is, summary_out, nullptr,
      simulated_held.empty() ? nullptr : &simulated_held);
  shift << fit.params.phi - x.phi, fit.params.theta - x.theta;
  // One non-finite entry discards the whole shift, so the caller never gets a partly corrected
  // vector.
  if (!shift.allFinite()) shift.setZero();
  return shift;
}

}  // namespace quorvex
