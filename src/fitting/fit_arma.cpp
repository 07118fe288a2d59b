// The fitting road: check the request, build the model, find the starting
// point, run the estimator, then read the outputs and the precision off the
// fit. Every step lives in its own file.
#include <algorithm>
#include <cmath>
#include <optional>
#include <quorvex/errors.hpp>
#include <quorvex/estimators.hpp>
#include <quorvex/fitting.hpp>
#include <quorvex/interruption.hpp>
#include <quorvex/methods.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fitting/fit_diagnostics.hpp"
#include "fitting/fit_outputs.hpp"
#include "fitting/inference.hpp"
#include "fitting/integrated_gaps_fit.hpp"
#include "fitting/integrated_outputs.hpp"
#include "fitting/method_roads.hpp"
#include "fitting/seasonal_orders.hpp"
#include "fitting/solver_settings.hpp"
#include "fitting/starting_point.hpp"
#include "kernels/integrated_state.hpp"
#include "kernels/polynomial_roots.hpp"
#include "records/model_checks.hpp"
#include "series/series_gaps.hpp"
#include "solve/solve_coordinates.hpp"
#include "solve/standardise.hpp"

namespace quorvex {
namespace {

constexpr double k_largest_value = 1e150;
constexpr double k_smallest_spread = 1e-150;

// The request's checks; returns the road of its method.
const method_road& check_request(const vector& y, int p, int q, const fit_settings& settings) {
  const method_road& method = find_road(settings.method);
  check_start_name(settings.start);
  if (p >= 0 && q >= 0) check_order_cost(settings.method, p, q);
  if (!(settings.tol > 0.0) || !std::isfinite(settings.tol)) {
    throw std::invalid_argument("tol = " + std::to_string(settings.tol) +
                                " is not a positive number.");
  }
  if (!(settings.outlier_threshold > 0.0) || !std::isfinite(settings.outlier_threshold)) {
    throw std::invalid_argument(
        "outlier_threshold = " + std::to_string(settings.outlier_threshold) +
        " is not a positive number.");
  }
  if (settings.d < 0 || settings.d > k_max_differences) {
    throw std::invalid_argument("d = " + std::to_string(settings.d) + " is outside 0 .. " +
                                std::to_string(k_max_differences) + ".");
  }
  if (settings.maxiter < 1) {
    throw std::invalid_argument("maxiter = " + std::to_string(settings.maxiter) + " is below 1.");
  }
  if (p < 0 || q < 0) {
    throw std::invalid_argument("the orders (p, q) = (" + std::to_string(p) + ", " +
                                std::to_string(q) + ") must not be negative.");
  }
  if (y.size() == 0) throw std::invalid_argument("the series is empty.");
  // Before the model and its working copies of the series are made.
  check_fit_memory(static_cast<std::int64_t>(y.size()), p, q);
  // The recursions of every method predict through a missing value without
  // an update (kernels/gap_recursions.hpp). With differences, mle fits the
  // exact likelihood of the observed levels (fitting/integrated_gaps_fit.hpp);
  // the other methods fit the differences with a gap wherever one of the
  // levels a difference takes is missing, and read their outputs in the
  // levels (fitting/integrated_outputs.hpp). With seasonal differences a
  // gap takes out (d + 1)(D + 1) differences or more, s apart: 10 % of the
  // levels missing leaves 40 % of the airline model's differences missing,
  // and the conditional and robust estimates then move by several standard
  // errors. Those fits are refused with the remedy.
  if (settings.skip_missing && settings.seasonal.D != 0 && settings.method != "mle" &&
      y.array().isNaN().any()) {
    throw std::invalid_argument(
        "missing values with seasonal differences (D > 0) are skipped by method mle only; fill "
        "them for method '" +
        settings.method + "', or fit by mle.");
  }
  for (Eigen::Index t = 0; t < y.size(); ++t) {
    if (settings.skip_missing && std::isnan(y[t])) continue;
    if (!std::isfinite(y[t])) {
      throw std::invalid_argument("the series has a non-finite value at position " +
                                  std::to_string(t) + ".");
    }
  }
  // A constant series has no variation for a model to explain: every scale is
  // zero and every criterion flat, so no fit can say anything about phi or
  // theta. Refused here, so a batch reports it in its row.
  if (y.size() == 1) return method;  // the length check answers a single value
  const double low = y.array().isNaN().select(INFINITY, y).minCoeff();
  const double high = y.array().isNaN().select(-INFINITY, y).maxCoeff();
  if (!(low <= high)) throw std::invalid_argument("every value of the series is missing.");
  if (low == high) {
    std::ostringstream text;
    text << "the series is constant (every value is " << low
         << "); an ARMA model needs a series that varies.";
    throw std::invalid_argument(text.str());
  }
  // The criteria square deviations and scales: past 1e150 the squares
  // overflow and below 1e-150 they underflow, and a fit would end at an
  // infinite or zero scale. Such series are refused with the remedy.
  if (std::fmax(-low, high) > k_largest_value || high - low < k_smallest_spread) {
    std::ostringstream text;
    text << "the series' values run from " << low << " to " << high
         << "; the estimators need values within +-1e150 that vary by more than 1e-150: "
            "rescale the series.";
    throw std::invalid_argument(text.str());
  }
  return method;
}

// The fixed parameters of a request, refused with the reason where they
// cannot be held: in the order (phi, theta, mu), or (phi, theta, Phi, Theta,
// mu) for a seasonal model.
void check_fixed(int p, int q, const seasonal_factors& factors, const fit_settings& settings) {
  const std::vector<double>& fixed = settings.fixed;
  if (fixed.empty()) return;
  const int k = p + q + factors.P + factors.Q + 1;
  if (static_cast<int>(fixed.size()) != k) {
    if (factors.active()) {
      throw std::invalid_argument("fixed has " + std::to_string(fixed.size()) +
                                  " values; the seasonal model has " + std::to_string(k) +
                                  " parameters (phi, theta, Phi, Theta, mu).");
    }
    throw std::invalid_argument("fixed has " + std::to_string(fixed.size()) + " values; ARMA(" +
                                std::to_string(p) + ", " + std::to_string(q) + ") has " +
                                std::to_string(k) + " parameters (phi, theta, mu).");
  }
  if (!find_road(settings.method).facts.fixed_parameters) {
    throw std::invalid_argument("fixed parameters are not available for method '" +
                                settings.method + "'; " +
                                methods_with(&fit_method::fixed_parameters) + " take them.");
  }
  int held = 0;
  for (double value : fixed) {
    if (std::isinf(value)) throw std::invalid_argument("a fixed value is infinite.");
    held += std::isnan(value) ? 0 : 1;
  }
  if (held == k) {
    throw std::invalid_argument("every parameter is fixed: there is nothing to estimate.");
  }
  const auto whole_or_none = [&](int first, int count, bool constrained, const char* part,
                                 const char* option) {
    int part_held = 0;
    for (int j = first; j < first + count; ++j) part_held += std::isnan(fixed[j]) ? 0 : 1;
    if (constrained && part_held > 0 && part_held < count) {
      throw std::invalid_argument(std::string("some but not all ") + part +
                                  " coefficients are fixed while " + option +
                                  " is on: the region is parametrised by all of them together; "
                                  "fix all of them or turn " +
                                  option + " off.");
    }
    return constrained && part_held == count && count > 0;
  };
  // Each factor: its first entry, size, sign in 1 - sum c_j z^j, names.
  struct factor {
    int first, count;
    bool ar;
    const char* part;
  };
  const int P = factors.P, Q = factors.Q;
  for (const factor& f :
       {factor{0, p, true, "AR"}, factor{p, q, false, "MA"}, factor{p + q, P, true, "seasonal AR"},
        factor{p + q + P, Q, false, "seasonal MA"}}) {
    const bool constrained = f.ar ? settings.enforce_stationarity : settings.enforce_invertibility;
    const char* option = f.ar ? "enforce_stationarity" : "enforce_invertibility";
    if (!whole_or_none(f.first, f.count, constrained, f.part, option)) continue;
    vector poly(f.count + 1);
    poly[0] = 1.0;
    for (int j = 0; j < f.count; ++j) poly[j + 1] = (f.ar ? -1.0 : 1.0) * fixed[f.first + j];
    if (!roots_outside_unit_circle(poly)) {
      throw std::invalid_argument(std::string("the fixed ") + f.part + " coefficients are not " +
                                  (f.ar ? "stationary" : "invertible") + ", and " + option +
                                  " is on.");
    }
  }
}

// The d-th differences of y (then its D-th seasonal ones), refused with the
// reason when they are too few or constant (a series that is a polynomial of
// degree below d + 1 in time). p and q are the orders of the ARMA model of
// the differences (the expanded ones of a seasonal model).
vector checked_differences(const vector& y, int p, int q, int d,
                           const seasonal_order& seasonal = {}) {
  const int degree = integration_degree(d, seasonal);
  const std::int64_t needed = 3 * static_cast<std::int64_t>(std::max(p, q)) + 2 + degree;
  if (static_cast<std::int64_t>(y.size()) < needed) {
    const std::string model = seasonal.any()
                                  ? "the seasonal model, ARMA(" + std::to_string(p) + ", " +
                                        std::to_string(q) + ") of differences of degree " +
                                        std::to_string(degree)
                                  : "ARIMA(" + std::to_string(p) + ", " + std::to_string(d) + ", " +
                                        std::to_string(q) + ")";
    throw series_too_short("series of length " + std::to_string(y.size()) + " is too short for " +
                           model + ": at least " + std::to_string(needed) +
                           " observations are needed");
  }
  // A missing level makes every difference that takes it missing (NaN
  // propagates through the subtractions): a gap of the differences.
  const vector w = difference(y, d, seasonal.D, seasonal.s);
  const double low = w.array().isNaN().select(INFINITY, w).minCoeff();
  const double high = w.array().isNaN().select(-INFINITY, w).maxCoeff();
  if (!(low <= high)) {
    throw std::invalid_argument(
        "every difference of the series is missing: the gaps leave no difference whose levels "
        "are both observed.");
  }
  if (low == high) {
    std::ostringstream text;
    if (seasonal.D > 0) {
      text << "the series' differences (1 - B)^" << d << " (1 - B^" << seasonal.s << ")^"
           << seasonal.D << " are constant (every value is " << low
           << "); a model of them needs differences that vary: take fewer differences.";
    } else {
      text << "the series' differences of order " << d << " are constant (every value is " << low
           << "); a model of them needs differences that vary: take d = " << d - 1
           << " with a trend, or fewer differences.";
    }
    throw std::invalid_argument(text.str());
  }
  return w;
}

}  // namespace

fit_report fit_arma(const vector& levels, int p, int q, const fit_settings& settings) {
  // A seasonal model is the ARMA model of the expanded orders (ep, eq).
  const seasonal_factors factors = checked_seasonal_orders(p, q, settings);
  const int ep = factors.active() ? factors.expanded_p() : p;
  const int eq = factors.active() ? factors.expanded_q() : q;
  const method_road& method = check_request(levels, ep, eq, settings);
  check_fixed(p, q, factors, settings);
  if (fits_integrated_gaps(levels, settings)) return fit_integrated_gaps(levels, p, q, settings);
  const int d = settings.d;
  const bool integrated = integration_degree(d, settings.seasonal) > 0;
  const vector differences =
      integrated ? checked_differences(levels, ep, eq, d, settings.seasonal) : vector();
  const vector& y = integrated ? differences : levels;
  // The stop request is also polled inside the recursions, so that a stop
  // ends the fit within a fraction of a millisecond of work, by throwing
  // `interrupted` out of this call.
  const interruption_scope scope(settings.stop_requested);
  // A series with gaps: the model, its scale and the starting point are made
  // from the series with its gaps filled by linear interpolation, and the
  // gaps are put back for the solve, whose likelihood skips them.
  const bool gaps = settings.skip_missing && y.array().isNaN().any();
  const bool warm = settings.start_params.has_value() && !method.facts.robust;
  stop_poller poller(settings.stop_requested);
  const ceres::Solver::Options options = fitting_solver_options(settings);
  // The road from the model record to the estimates, for a record made with
  // the given scale rule. (The fits refer to the records they were made on:
  // each is built in place.)
  std::optional<arma_model> filled_record, model_record;
  std::optional<arma_fit> start_fit;
  std::optional<standardised_problem> standard_problem;
  std::optional<estimate_outcome> road_outcome;
  // And a bound on the work of its solves (method_roads.hpp), set afresh for
  // each run of the road.
  std::optional<work_limit_scope> work_limit;
  const auto run_road = [&](arma_model::scale_rule rule) {
    road_outcome.reset();
    standard_problem.reset();
    start_fit.reset();
    model_record.reset();
    filled_record.reset();
    work_limit.reset();
    work_limit.emplace(std::max(k_work_limit_per_observation * static_cast<std::int64_t>(y.size()),
                                k_work_limit_floor));
    const arma_model& filled = filled_record.emplace(gaps ? interpolated(y) : y, ep, eq, rule);
    arma_model& model = model_record.emplace(filled);
    if (gaps) model.y = y;
    check_model(model);
    check_estimation_limits(model);
    check_hannan_rissanen_length(model);
    const arma_fit& start = start_fit.emplace(
        warm ? arma_fit(filled, *settings.start_params,
                        estimation_result(settings.method == "mle" ? estimation_method::mle
                                                                   : estimation_method::ols,
                                          true, 0.0, "start: the estimates of a nearby fit"))
             : starting_point(filled, method.facts.robust, settings.start,
                              settings.start_memo.get()));
    // The model standardised once, for every solve and the inference.
    const standardised_problem& standard = standard_problem.emplace(standardised_problem_of(model));
    road_outcome.emplace(run_method(
        method, model, start, options,
        solve_region{settings.enforce_stationarity, settings.enforce_invertibility, settings.fixed,
                     factors, rule == arma_model::scale_rule::root_mean_square},
        [&poller] { return poller.poll(); }, &standard));
  };
  // The classical roads read the record's scale only to standardise the
  // series (records.hpp), and take the cheaper one, unless a robust start is
  // asked for (it is built on the M-scale). Their optimum is the same to the
  // solver's precision; but a solve that does not end at a minimum (one that
  // runs to the edge of the region, or stops at a limit) ends wherever its
  // path has taken it, and the path moves with the rounding of the
  // standardised series (and of the descent's trial values, which the cheap
  // record's solves take from a jet pass, road::trial_derivatives). Such a
  // fit is run again on the M-scale, the record the robust roads and every
  // earlier version of the road use, with the value-first descent, so that
  // it ends where it always has.
  const bool robust_scale =
      method.facts.robust || robust_start_chosen(method.facts.robust, settings.start);
  run_road(robust_scale ? arma_model::scale_rule::m_scale
                        : arma_model::scale_rule::root_mean_square);
  if (!robust_scale && !poller.stopped()) {
    bool ended_at_minima = !road_outcome->at_region_edge;
    for (const solve_summary& summary : road_outcome->summaries) {
      ended_at_minima &= summary.converged() || summary.status == solve_status::merged;
    }
    if (!ended_at_minima) run_road(arma_model::scale_rule::m_scale);
  }
  const arma_model& model = *model_record;
  const arma_fit& start = *start_fit;
  const standardised_problem& standard = *standard_problem;
  const estimate_outcome& outcome = *road_outcome;

  fit_report report;
  report.method = settings.method;
  for (const method_entry& entry : method_table()) {
    if (entry.value == outcome.fit.result.method) report.stage = entry.name;
  }
  report.p = p;
  report.q = q;
  report.n = model.n;
  report.phi = outcome.fit.params.phi;
  report.theta = outcome.fit.params.theta;
  report.mu = outcome.fit.params.mu;
  // Fixed values exactly as given (a seasonal model's are its factors').
  read_seasonal_factors(factors, settings, report);
  if (!factors.active() && !settings.fixed.empty()) {
    const arma_params held =
        with_held_values(arma_params(report.phi, report.theta, report.mu), settings.fixed);
    report.phi = held.phi;
    report.theta = held.theta;
    report.mu = held.mu;
  }
  report.criterion = outcome.fit.result.final_cost;
  report.solver_report = outcome.fit.result.report;
  report.initial = start.params;
  report.pretest = outcome.pretest;
  report.pretest_outliers = outcome.pretest_outliers;
  report.candidate = outcome.candidate;
  report.consistency_shift = outcome.consistency_shift;
  // The fit's status: that of the first deciding solve that did not
  // converge, then the road's own verdicts.
  solve_status status = solve_status::converged;
  for (std::size_t i = 0; i < outcome.summaries.size(); ++i) {
    const solve_summary& summary = outcome.summaries[i];
    report.iterations += summary.iterations;
    const bool deciding = outcome.deciding_solves.empty() ||
                          std::find(outcome.deciding_solves.begin(), outcome.deciding_solves.end(),
                                    i) != outcome.deciding_solves.end();
    if (deciding && !summary.converged() && status == solve_status::converged) {
      status = summary.status;
    }
  }
  if (outcome.at_region_edge && status == solve_status::converged) status = solve_status::boundary;
  if (poller.stopped()) status = solve_status::interrupted;
  report.converged = status == solve_status::converged;
  report.status = status_name(status);

  describe_fit(model, outcome, settings.outlier_threshold, method.facts.robust, report);
  infer_fit(model, outcome, report, settings.fixed, factors, &standard);
  if (integrated) integrate_outputs(levels, d, method.facts.robust, report, settings.seasonal);
  diagnose_fit(y, report, !settings.fixed.empty() && !std::isnan(settings.fixed.back()));
  return report;
}

fit_report outputs_at(const vector& levels, int p, int q, const fit_settings& settings,
                      const std::string& stage, const arma_params& params, double scale) {
  const seasonal_factors factors = checked_seasonal_orders(p, q, settings);
  const int ep = factors.active() ? factors.expanded_p() : p;
  const int eq = factors.active() ? factors.expanded_q() : q;
  const method_road& method = check_request(levels, ep, eq, settings);
  if (fits_integrated_gaps(levels, settings)) {
    throw std::invalid_argument(
        "the outputs of a model with differences on a series with missing values come from its "
        "fit (quorvex.fit); fill the missing values to read them here.");
  }
  if (params.phi.size() != ep || params.theta.size() != eq) {
    throw std::invalid_argument("the parameters are not those of ARMA(" + std::to_string(ep) +
                                ", " + std::to_string(eq) + ").");
  }
  if (!params.phi.allFinite() || !params.theta.allFinite() || !std::isfinite(params.mu)) {
    throw std::invalid_argument("the parameters are not finite.");
  }
  bool known_stage = false;
  for (const method_entry& entry : method_table()) known_stage |= entry.name == stage;
  if (!known_stage) throw std::invalid_argument("unknown stage \"" + stage + "\".");
  const interruption_scope scope(settings.stop_requested);
  const int d = settings.d;
  const bool integrated = integration_degree(d, settings.seasonal) > 0;
  const vector differences =
      integrated ? checked_differences(levels, ep, eq, d, settings.seasonal) : vector();
  const vector& y = integrated ? differences : levels;
  const arma_model model(y, ep, eq);
  check_model(model);

  fit_report report;
  report.method = settings.method;
  report.stage = stage;
  report.p = p;
  report.q = q;
  report.n = model.n;
  report.phi = params.phi;
  report.theta = params.theta;
  report.mu = params.mu;
  read_seasonal_factors(factors, fit_settings(), report);
  report.seasonal = settings.seasonal;
  const estimate_outcome outcome{arma_fit(model, params, estimation_result()), scale, {}};
  describe_fit(model, outcome, settings.outlier_threshold, method.facts.robust, report);
  if (integrated) integrate_outputs(levels, d, method.facts.robust, report, settings.seasonal);
  return report;
}

}  // namespace quorvex
