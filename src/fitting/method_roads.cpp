#include "fitting/method_roads.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "estimators/bip_mm_stages.hpp"
#include "estimators/bip_objectives.hpp"
#include "estimators/road.hpp"
#include "fitting/robust_road.hpp"
#include "fitting/starting_point.hpp"
#include "kernels/polynomial_roots.hpp"
#include "kernels/yule_walker.hpp"
#include "solve/converged_solve.hpp"
#include "solve/solve_coordinates.hpp"
#include "solve/stage_criteria.hpp"
#include "solve/standardise.hpp"

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
// How far mu may go from the middle of the data's range, in ranges
// (solve_coordinates.hpp).
constexpr double k_mu_reach_ranges = 10.0;

struct stage_result {
  arma_params params;  // caller's units
  double criterion;    // the stage's criterion there, caller's units
  converged_solve_outcome solve;
  std::string report;
};

// One stage's solve on a model, set up once for solves from several starts:
// the standardised copy, the coordinates, the functor and the solver's
// storage. fixed_scale is in the caller's units (mm, bmm; ignored otherwise).
class stage_session {
 public:
  stage_session(const arma_model& model, const criterion_facts& stage, double fixed_scale,
                const road& way)
      : model_(model),
        stage_(stage),
        fixed_scale_(fixed_scale),
        way_(way),
        problem_(way.standard != nullptr ? *way.standard : standardised_problem_of(model)),
        units_(problem_.units),
        standard_(problem_.model),
        coordinates_(coordinates_of(model, standard_, units_, way)),
        functor_(standard_, stage, fixed_scale / units_.scale, coordinates_),
        workspace_(functor_) {}

  // The solve from `from` (caller's units); merge_targets as in
  // converged_solve_settings. only_a_start: the solve's end is no estimate,
  // only the start of another solve (converged_solve_settings'
  // descent_may_finish).
  stage_result solve(const arma_params& from, const std::vector<vector>* merge_targets = nullptr,
                     bool only_a_start = false) {
    arma_params start = to_standard(from, units_);
    if (stage_.stationary_domain && !coordinates_.stationary) {
      // The exact likelihood exists only where the AR part is stationary: a
      // start outside is pulled inside even when the region is not enforced.
      const solve_coordinates enforced{model_.p, model_.q, true, coordinates_.invertible};
      start.phi = enforced.params_at(enforced.from_params(start)).phi;
    }
    converged_solve_settings settings;
    settings.tol = way_.options.function_tolerance;
    settings.maxiter = way_.options.max_num_iterations;
    settings.merge_targets = merge_targets;
    settings.descent_may_finish = only_a_start;
    settings.trial_derivatives = way_.trial_derivatives;
    newton_minimiser minimiser(workspace_, settings);
    converged_solve_outcome solve;
    solve.x = coordinates_.from_params(start);
    solve.summary = minimiser.minimise(solve.x, way_.stop_requested);
    solve.decrement = minimiser.decrement();

    stage_result out;
    out.params = from_standard(coordinates_.params_at(solve.x), units_);
    // A merged solve stopped on its way to a minimum already known: its point
    // is no estimate, and its criterion is not needed.
    out.criterion = solve.summary.status == solve_status::merged
                        ? k_nan
                        : stage_criterion(problem_, stage_, fixed_scale_, out.params);
    std::ostringstream text;
    text << "Converged solve: " << status_name(solve.summary.status) << ", "
         << solve.summary.iterations << " iterations, " << solve.summary.evaluations
         << " evaluations, Newton decrement " << solve.decrement << " relative "
         << solve.decrement / solve.summary.final_value << ".";
    out.report = text.str();
    solve.summary.report = out.report;
    if (way_.summaries != nullptr) way_.summaries->push_back(solve.summary);
    out.solve = std::move(solve);
    return out;
  }

  // The stage's criterion at x (caller's units).
  double criterion_at(const arma_params& x) const {
    return stage_criterion(problem_, stage_, fixed_scale_, x);
  }

  // Whether x (solver coordinates) has the MA part within `margin` of the
  // edge of the invertible region: one of its partial autocorrelations
  // within margin of +-1 (never, when the part is not kept invertible in
  // them).
  bool ma_part_at_edge(const vector& x, double margin) const {
    const solve_coordinates& c = coordinates_;
    if (c.seasonal.active() || !c.invertible || c.q == 0 || c.ma_size() != c.q) return false;
    for (int j = 0; j < c.q; ++j) {
      if (std::abs(std::tanh(x[c.ar_size() + j])) > 1.0 - margin) return true;
    }
    return false;
  }

 private:
  static solve_coordinates coordinates_of(const arma_model& model, const arma_model& standard,
                                          const unit_change& units, const road& way) {
    solve_coordinates coordinates{model.p, model.q, way.enforce_stationarity,
                                  way.enforce_invertibility};
    coordinates.seasonal = way.seasonal;
    const double low = standard.y.head(standard.n).minCoeff();
    const double high = standard.y.head(standard.n).maxCoeff();
    coordinates.mu_centre = 0.5 * (low + high);
    coordinates.mu_reach = k_mu_reach_ranges * (high - low);
    if (!way.fixed.empty()) {
      coordinates.fixed = way.fixed;
      if (!std::isnan(way.fixed.back()))
        coordinates.fixed.back() = units.to_standard(way.fixed.back());
    }
    return coordinates;
  }

  const arma_model& model_;
  const criterion_facts& stage_;
  double fixed_scale_;
  const road& way_;
  standardised_problem problem_;
  const unit_change& units_;
  const arma_model& standard_;
  solve_coordinates coordinates_;
  stage_functor functor_;
  solve_workspace workspace_;
};

// Solves one stage from `from` (caller's units) with a fixed scale in the
// caller's units (mm, bmm; ignored otherwise).
stage_result solve_stage(const arma_model& model, const criterion_facts& stage, double fixed_scale,
                         const arma_params& from, const road& way) {
  return stage_session(model, stage, fixed_scale, way).solve(from);
}

arma_fit fit_of(const arma_model& model, estimation_method method, const stage_result& stage,
                const arma_params& initial, const estimation_result& initial_result) {
  return arma_fit(
      model, stage.params,
      estimation_result(method, stage.solve.summary.converged(), stage.criterion, stage.report),
      initial, initial_result);
}

arma_fit solved_fit(const arma_model& model, const criterion_facts& stage, double fixed_scale,
                    const arma_fit& from, const road& way) {
  const stage_result result = solve_stage(model, stage, fixed_scale, from.params, way);
  return fit_of(model, stage.method, result, from.params, from.result);
}

// A solve that ended within this closeness of the invertibility edge (its
// MA partial autocorrelations; the solve itself stops at 1 - 1e-7, see
// converged_solve.hpp) ended there.
constexpr double k_edge_closeness = 1e-6;
// Where the solve in partial autocorrelations stops: the largest MA root
// modulus a solve across the edge is brought back to.
constexpr double k_edge_modulus = 1.0 - 1e-7;
// The iterations the solve across the edge may take (edge_finish).
constexpr int k_across_iterations = 200;

// The largest modulus of the roots of z^q + theta_1 z^(q-1) + ... + theta_q,
// the reciprocals of the roots of 1 + theta(B): the MA part is invertible
// when it is below 1, on the edge at 1 (NaN when the roots cannot be
// computed).
double largest_ma_root_modulus(const vector& theta) {
  if (theta.size() == 0) return 0.0;
  vector polynomial(theta.size() + 1);
  polynomial[0] = 1.0;
  polynomial.tail(theta.size()) = theta;
  const std::optional<Eigen::VectorXcd> roots = polynomial_roots(polynomial);
  if (!roots) return k_nan;
  return roots->size() == 0 ? 0.0 : 1.0 / roots->cwiseAbs().minCoeff();
}

// The invertibility edge. The exact likelihood of an ARMA model is finite
// on the unit circle of its MA part and often largest there (the pile-up of
// MA estimates at |theta| = 1, common in short series). The solve cannot
// reach that edge: its coordinates (partial autocorrelations through tanh)
// put it at infinity, and it stops with status "boundary" once a partial
// autocorrelation is within 1e-7 of +-1, wherever the other parameters
// happen to be on the way there, which can be well short of their optimum.
// Two more solves finish such a fit, each kept when it ends higher:
//  1. (phi, mu) with the MA part held where the solve stopped (a part is
//     held whole, solve_coordinates.hpp), the fit's other held values as
//     they are;
//  2. from there, every parameter free, the MA part in its coefficients
//     themselves and not kept invertible. The Gaussian likelihood depends
//     on the MA part only through its spectral density, which is unchanged
//     when a root (or a complex pair) is reflected through the unit circle
//     and sigma^2 rescaled: with sigma^2 concentrated out it is symmetric
//     about the circle, its slope across the circle is zero on it, and a
//     maximum on the edge is a stationary point in these coordinates, which
//     the solve can converge to, moving the roots off the circle as well
//     (which 1. holds). Kept only when it converged with the MA part
//     invertible or on the edge (its largest root modulus at most 1 + 1e-6),
//     the roots then brought in to modulus 1 - 1e-7 at most (theta_j scaled
//     by s^j), which moves the likelihood by rounding; a maximum beyond the
//     edge has a mirror image inside, which the invertible solves reach.
//     With q = 1 there is nothing for it to do: the one MA coordinate is
//     the one across the circle, where the slope is zero, and 1. has solved
//     the others, so 1. ends at a stationary point of these coordinates
//     already; the solve runs for q >= 2, where 1. holds the other roots.
//     Near the circle this solve can also wander without converging (on the
//     edge fits of the sweep below, 8 of these solves ran to 1,000
//     iterations), so it is given at most k_across_iterations: what a fit at
//     the edge can pay for it is bounded.
// On 600 contaminated ARMA(2, 1) series of n = 200 (bench/mle_local_optima.py)
// the two fits that ended below statsmodels' optimum, both on the edge (by
// 0.31 and 0.03), end above it; 1. alone lifts them. On the 300 short
// series of bench/fit_floor_check.py's sweep (299 fits, 51 ending on the
// edge) 21 edge fits were below statsmodels' optimum by more than 1e-6, 7
// after 1. and 2 after 2. (ARMA(2, 2), by 0.078 and 0.0014). Only fits that
// end at the edge pay for them. (Not for a seasonal model, whose MA part
// moves in its factors' coordinates: stage_session::ma_part_at_edge.)
class edge_finish {
 public:
  edge_finish(const arma_model& model, const road& way) : model_(model), way_(way) {}

  // 1. from `at`; empty when nothing would be left to solve (an MA model
  // with its mean held).
  std::optional<stage_result> held(const arma_params& at) const {
    road held_way = way_;
    const std::size_t p = static_cast<std::size_t>(model_.p);
    const std::size_t q = static_cast<std::size_t>(model_.q);
    if (held_way.fixed.empty()) held_way.fixed.assign(p + q + 1, k_nan);
    for (std::size_t j = 0; j < q; ++j) {
      if (std::isnan(held_way.fixed[p + j]))
        held_way.fixed[p + j] = at.theta[static_cast<Eigen::Index>(j)];
    }
    if (std::none_of(held_way.fixed.begin(), held_way.fixed.end(),
                     [](double v) { return std::isnan(v); }))
      return std::nullopt;
    stage_session polish(model_, k_mle_criterion, k_nan, held_way);
    stage_result out = polish.solve(at);
    out.report = "MA part held at the invertibility edge. " + out.report;
    return out;
  }

  // 2. from `at`; empty when it did not converge or ended beyond the edge.
  std::optional<stage_result> across(const arma_params& at) const {
    road free_way = way_;
    free_way.enforce_invertibility = false;
    free_way.options.max_num_iterations =
        std::min(free_way.options.max_num_iterations, k_across_iterations);
    stage_session solve(model_, k_mle_criterion, k_nan, free_way);
    stage_result out = solve.solve(at);
    const double modulus = largest_ma_root_modulus(out.params.theta);
    if (!out.solve.summary.converged() || !(modulus <= 1.0 + k_edge_closeness)) return std::nullopt;
    if (modulus > k_edge_modulus) {
      const double shrink = k_edge_modulus / modulus;
      double power = 1.0;
      for (Eigen::Index j = 0; j < out.params.theta.size(); ++j) {
        power *= shrink;
        out.params.theta[j] *= power;
      }
      out.criterion = solve.criterion_at(out.params);
    }
    out.report = "Solved across the invertibility edge. " + out.report;
    return out;
  }

 private:
  const arma_model& model_;
  const road& way_;
};

}  // namespace

estimate_outcome run_robust_road(const arma_model& model, road& way) {
  if (way.start.result.method == estimation_method::hannan_rissanen) {
    return run_bip_mm_converged(model, way);
  }
  return robust_road_along(model, way);
}

estimate_outcome run_one_stage(const criterion_facts& stage, const arma_model& model, road& way) {
  return {solved_fit(model, stage, k_nan, way.start, way), k_nan, {}};
}

// The exact likelihood of an ARMA model can have several local maxima: AR
// and MA roots that nearly cancel make a ridge with a maximum at each end,
// and a few outliers can pull part of the fit to a second mode. One solve
// from the Hannan-Rissanen start then stops at whichever it reaches first.
// The road also solves from the conditional least-squares optimum (a
// different estimate of the same model, cheap to find), with an MA part from
// the start's AR part with theta = 0 (the other end of a cancelling ridge),
// and from all zeros (the white-noise model, far from both least-squares
// starts when outliers pull them), and keeps the highest likelihood; the fit
// rests on that solve. (The robust start also finds such modes, but its grid
// search costs more than the three solves together.)
// Most starts lead to a maximum an earlier solve has already converged to: a
// later solve whose local model points at one of those (converged_solve's
// merge) stops there instead of retracing the last steps to it; it could only
// end at the same point, with the same likelihood to rounding, and so change
// nothing.
estimate_outcome run_mle_converged(const arma_model& model, road& way) {
  auto solves_so_far = [&way] { return way.summaries == nullptr ? 0 : way.summaries->size(); };
  std::vector<vector> maxima;  // where converged solves ended (solver coordinates)
  // One set-up for every start: the solves share the standardised series,
  // the functor and the solver's storage.
  stage_session session(model, k_mle_criterion, k_nan, way);
  stage_result first = session.solve(way.start.params);
  arma_fit best = fit_of(model, estimation_method::mle, first, way.start.params, way.start.result);
  if (first.solve.summary.converged()) maxima.push_back(first.solve.x);
  std::size_t best_solve = solves_so_far() - 1;
  // How the best solve ended, and where (solver coordinates).
  solve_status best_status = first.solve.summary.status;
  vector best_x = first.solve.x;
  // The fit, after the polish at the invertibility edge when the best solve
  // ended there.
  auto outcome = [&] {
    bool on_edge = false;
    if (best_status == solve_status::boundary &&
        session.ma_part_at_edge(best_x, k_edge_closeness)) {
      // Keeps `other` when it ends higher by more than the solves' own
      // tolerance (a gain of rounding would move the estimates for
      // nothing); on_the_edge: whether it lies on the edge (the held solve
      // always does).
      const auto keep = [&](const std::optional<stage_result>& other, bool on_the_edge) {
        const double held = best.result.final_cost;
        if (!other || !std::isfinite(other->criterion) ||
            !(other->criterion < held - way.options.function_tolerance * std::abs(held)))
          return;
        const arma_params initial = *best.initial_params;
        const estimation_result initial_result = *best.initial_result;
        best = fit_of(model, estimation_method::mle, *other, initial, initial_result);
        best_solve = solves_so_far() - 1;
        on_edge = on_the_edge;
      };
      const edge_finish finish(model, way);
      keep(finish.held(best.params), true);
      if (model.q > 1) {
        const std::optional<stage_result> across = finish.across(best.params);
        keep(across,
             across && largest_ma_root_modulus(across->params.theta) > 1.0 - k_edge_closeness);
      }
    }
    estimate_outcome out{std::move(best), k_nan, {}};
    if (way.summaries != nullptr) out.deciding_solves = {best_solve};
    // A fit finished on the edge is no maximum inside the region (the
    // likelihood may rise beyond it): reported "boundary", not converged.
    out.at_region_edge = on_edge;
    return out;
  };
  // A start that is already the likelihood's optimum for a nearby series
  // (fit_settings::start_params) is only refined.
  if (way.start.result.method == estimation_method::mle) return outcome();
  // Keeps the mle solve `other` from the start `from` when it ends higher.
  auto take = [&](const stage_result& other, const arma_fit& from) {
    if (other.solve.summary.status == solve_status::merged) return;
    if (other.solve.summary.converged()) maxima.push_back(other.solve.x);
    const double value = other.criterion, held = best.result.final_cost;
    if (std::isfinite(value) && (!std::isfinite(held) || value < held)) {
      best = fit_of(model, estimation_method::mle, other, from.params, from.result);
      best_solve = solves_so_far() - 1;
      best_status = other.solve.summary.status;
      best_x = other.solve.x;
    }
  };
  auto consider = [&](const arma_fit& from) { take(session.solve(from.params, &maxima), from); };
  // The conditional recursion needs every value: a series with gaps (which
  // the likelihood skips) has no least-squares start.
  // That optimum is only a start here: its solve may end with the descent,
  // to about the last step its Newton finish would take, which an mle solve
  // that converges from there absorbs. An mle solve that ends at no minimum
  // (at the edge of the region, at a limit) ends where its path takes it,
  // and that path starts at the ols optimum as the road has always found
  // it: then the ols solve is finished and the mle solve run again from
  // there (the first pair leaves no summaries).
  if (observed_count(model.y.head(model.n)) == model.n) {
    stage_session ols_session(model, k_ols_criterion, k_nan, way);
    const std::size_t before = solves_so_far();
    auto ols_start = [&](bool only_a_start) {
      return fit_of(model, estimation_method::ols,
                    ols_session.solve(way.start.params, nullptr, only_a_start), way.start.params,
                    way.start.result);
    };
    arma_fit from = ols_start(true);
    stage_result other = session.solve(from.params, &maxima);
    const solve_status status = other.solve.summary.status;
    if (status != solve_status::merged && status != solve_status::converged) {
      if (way.summaries != nullptr) {
        way.summaries->erase(way.summaries->begin() + static_cast<std::ptrdiff_t>(before),
                             way.summaries->end());
      }
      from = ols_start(false);
      other = session.solve(from.params, &maxima);
    }
    take(other, from);
  }
  if (model.q > 0) {
    arma_fit ar_only = way.start;
    ar_only.params.theta.setZero();
    consider(ar_only);
  }
  if (model.p + model.q > 0) {
    arma_fit zero = way.start;
    zero.params.phi.setZero();
    zero.params.theta.setZero();
    consider(zero);
  }
  // Near-cancelling modes: an AR and an MA root close to each other and to
  // the unit circle, where the likelihood of an ARMA(p, q) nearly reduces to
  // that of an ARMA(p - 1, q - 1) and can still peak (additive outliers make
  // such peaks common). None of the starts above lies near one, so the road
  // also starts from the Yule-Walker AR(p - 1) fit with a common factor
  // (1 - c B) on both sides, c = 0.95, which the solve then separates. On
  // 600 contaminated ARMA(2, 1) series (bench/mle_local_optima.py) it lifts
  // the fits that stopped below statsmodels' optimum from 4 to 2 (both at
  // the invertibility boundary, which edge_finish then lifts above it); c = -0.95 found nothing
  // more, and each start costs about a seventh of a fit. (A seasonal model's starts keep its
  // factors' form: not this one.)
  if (model.p > 0 && model.q > 0 && !way.seasonal.active() &&
      observed_count(model.y.head(model.n)) == model.n) {
    const vector low = yule_walker(model.y.head(model.n), model.p - 1);
    for (double c : {0.95}) {
      arma_fit factor = way.start;
      factor.params.phi.setZero();
      factor.params.theta.setZero();
      // (1 - sum_k a_k B^k)(1 - c B) = 1 - sum_k phi_k B^k with
      // phi_k = a_k - c a_{k-1}, a_0 = -1 and a_p = 0.
      for (int k = 1; k <= model.p; ++k) {
        const double a_k = k < model.p ? low[k - 1] : 0.0;
        const double a_before = k == 1 ? -1.0 : low[k - 2];
        factor.params.phi[k - 1] = a_k - c * a_before;
      }
      factor.params.theta[0] = -c;
      consider(factor);
    }
  }
  return outcome();
}

estimate_outcome run_s_converged(const arma_model& model, road& way) {
  arma_fit fit = solved_fit(model, k_s_criterion, k_nan, way.start, way);
  const double scale = fit.result.final_cost;
  return {std::move(fit), scale, {}};
}

estimate_outcome run_mm_converged(const arma_model& model, road& way) {
  const arma_fit s_fit = solved_fit(model, k_s_criterion, k_nan, way.start, way);
  // The MM stage runs at the S scale, the final cost of its start.
  const double scale = s_fit.result.final_cost;
  arma_fit fit = solved_fit(model, k_mm_criterion, scale, s_fit, way);
  return {std::move(fit), scale, {}};
}

estimate_outcome run_bip_mm_converged(const arma_model& model, road& way) {
  check_bip_order(model);
  // The stages of bip_mm_plan as the package solves them.
  struct converged_stages {
    const arma_model& model;
    const road& way;
    arma_fit s() { return solved_fit(model, k_s_criterion, k_nan, way.start, way); }
    arma_fit bs() { return solved_fit(model, k_bs_criterion, k_nan, way.start, way); }
    arma_fit mm(double scale, const arma_fit& from) {
      return solved_fit(model, k_mm_criterion, scale, from, way);
    }
    arma_fit bmm(double scale, const arma_fit& from) {
      return solved_fit(model, k_bmm_criterion, scale, from, way);
    }
  };
  converged_stages run{model, way};
  bip_mm_stages stages = bip_mm_plan(run);
  if (bip_mm_selects_mm(model, stages.mm_fit, stages.bmm_fit)) {
    estimate_outcome out{std::move(stages.mm_fit), stages.sigma_min, {}};
    out.compared_on_bip_residuals = true;
    return out;
  }
  return {std::move(stages.bmm_fit), stages.sigma_min, {}};
}

bool is_robust_method(const std::string& method) { return find_road(method).facts.robust; }

void check_method_name(const std::string& method) { find_road(method); }

void check_order_cost(const std::string& method, int p, int q) {
  const std::string order = "(" + std::to_string(p) + ", " + std::to_string(q) + ")";
  if (p + q > k_max_coefficients) {
    throw std::invalid_argument("the order " + order + " has " + std::to_string(p + q) +
                                " coefficients; the fits accept at most " +
                                std::to_string(k_max_coefficients) +
                                " (p + q), past which their cost climbs steeply.");
  }
  const bool filtered = find_road(method).facts.filtered_state;
  if (filtered && std::max(p, q + 1) > k_max_filter_states) {
    throw std::invalid_argument(
        "method \"" + method + "\" with the order " + order +
        " needs a state of dimension max(p, q + 1) = " + std::to_string(std::max(p, q + 1)) +
        "; it accepts at most " + std::to_string(k_max_filter_states) +
        ", past which its filter's cost climbs steeply (the other "
        "methods accept up to " +
        std::to_string(k_max_coefficients) + " coefficients).");
  }
}

estimate_outcome run_method(const method_road& method, const arma_model& model,
                            const arma_fit& start, const ceres::Solver::Options& options,
                            const solve_region& region, const std::function<bool()>& stop_requested,
                            const standardised_problem* standard) {
  std::vector<solve_summary> summaries;
  // The model standardised once for every solve of the fit.
  std::optional<standardised_problem> own;
  if (standard == nullptr) standard = &own.emplace(standardised_problem_of(model));
  road way{
      start,        options,         &summaries,     region.stationary, region.invertible,
      region.fixed, region.seasonal, stop_requested, standard,          region.trial_derivatives};
  estimate_outcome outcome = method.run != nullptr
                                 ? method.run(model, way)
                                 : run_one_stage(criterion_named(method.stage), model, way);
  outcome.summaries = std::move(summaries);
  return outcome;
}

}  // namespace quorvex
