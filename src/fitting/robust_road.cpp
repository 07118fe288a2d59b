#include "fitting/robust_road.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <quorvex/estimators.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "estimators/bip_mm_stages.hpp"
#include "estimators/frame.hpp"
#include "estimators/param_blocks.hpp"
#include "estimators/standardise.hpp"
#include "fitting/admissible_region.hpp"
#include "fitting/bounded_bip_bootstrap.hpp"
#include "fitting/consistency_shift.hpp"
#include "fitting/robust_criteria.hpp"
#include "fitting/solve_coordinates.hpp"

namespace quorvex {
namespace {

using robust::admissible_functor;

std::unique_ptr<admissible_functor> make_bip_mm(const arma_model& m, double scale, double bound) {
  return std::make_unique<admissible_functor>(specified_bmm_criterion(m, scale, bound));
}

std::unique_ptr<admissible_functor> make_mm(const arma_model& m, double scale) {
  return std::make_unique<admissible_functor>(specified_mm_criterion(m, scale));
}

// Residuals of the ordinary recursion beyond k_outlier_cut sigma (the r
// pre-sample zeros never count).
int count_outliers(const arma_model& model, const arma_params& x, double sigma) {
  vector e, filled;
  if (has_missing(model.y.data(), model.n)) {
    // A gap's placeholder 0 is never beyond the cut.
    conditional_residuals_with_gaps(model.y.data(), model.n, model.p, model.q, model.r,
                                    x.phi.data(), x.theta.data(), x.mu, e, filled);
  } else {
    e = arma_residuals<double>(model, x.phi, x.theta, x.mu);
  }
  int count = 0;
  for (int t = model.r; t < model.n; ++t) {
    if (std::abs(e[t]) > k_outlier_cut * sigma) ++count;
  }
  return count;
}

// x_L, the fit the module's bip_mm returns, and its own scale: the stages of
// bip_mm along the module's road (the Hannan-Rissanen start and the module's
// solver options), with the fit's callbacks, so that a stop request ends
// these solves too. The guarantee of the choice is stated against the
// module's fit; at the module's settings its four solves also cost a fraction
// of what the package's default tolerance would make them cost.
std::pair<arma_fit, double> library_candidate(const arma_model& model, const road& way) {
  road hr_way = hannan_rissanen_road(model);
  hr_way.options.callbacks = way.options.callbacks;
  // The fit's iteration limit bounds these solves too, when it is below the
  // module's own.
  hr_way.options.max_num_iterations =
      std::min(hr_way.options.max_num_iterations, way.options.max_num_iterations);
  hr_way.summaries = way.summaries;
  // The same model: the fit's one standardised problem.
  hr_way.standard = way.standard;
  bip_mm_stages stages = bip_mm_stages_along(model, hr_way);
  const double scale = stages.sigma_min;
  if (bip_mm_selects_mm(model, stages.mm_fit, stages.bmm_fit)) {
    return {std::move(stages.mm_fit), scale};
  }
  return {std::move(stages.bmm_fit), scale};
}

// The step of the central differences of the consistency shift, and the
// length of the simulated series they read (with the shift's seed: common
// random numbers): the shift's shortest, whatever n, since the error of the
// Jacobian scales the standard errors by a share that does not shrink with n
// (at 5,000 the coverage of phi of an AR(1), n = 700, with 5 % innovation
// outliers fell from 0.89 to 0.82).
constexpr double k_correction_step = 0.1;
constexpr int k_correction_length = k_shift_min_length;

// x + shift in (phi, theta): where the criterion of the corrected fit is read.
arma_params shifted(const arma_params& x, const vector& shift) {
  const Eigen::Index p = x.phi.size(), q = x.theta.size();
  return arma_params(x.phi + shift.head(p), x.theta + shift.tail(q), x.mu);
}

// Whether (phi, theta) lies within a relative 1e-6 of the edge of the
// admissible region: the roots of the polynomials with coefficients
// c_j lambda^j are those of the original divided by lambda, so the fit is
// clear of the edge when the polynomials scaled by lambda = 1 + 1e-6 are
// still admissible.
bool at_region_edge(const arma_params& x) {
  constexpr double lambda = 1.0 + 1e-6;
  vector phi = x.phi, theta = x.theta;
  double power = 1.0;
  for (Eigen::Index j = 0; j < std::max(phi.size(), theta.size()); ++j) {
    power *= lambda;
    if (j < phi.size()) phi[j] *= power;
    if (j < theta.size()) theta[j] *= power;
  }
  return !admissible(phi.data(), static_cast<int>(phi.size()), theta.data(),
                     static_cast<int>(theta.size()));
}

// Positions in way.summaries, to tell the solves the returned fit rests on
// from those of a candidate the road discards.
std::size_t solves_so_far(const road& way) {
  return way.summaries == nullptr ? 0 : way.summaries->size();
}

void append_solves(const road& way, std::size_t from, std::vector<std::size_t>& to) {
  for (std::size_t i = from; i < solves_so_far(way); ++i) to.push_back(i);
}

// The Jacobian I - factor db/dx of the corrected estimate x - factor b(x) in
// (phi, theta), by central differences of the consistency shift with a wide
// step, each b on a simulated series of k_correction_length with the shift's
// seed (2 (p + q) solves; a step that leaves the region on one side is taken
// one-sided from b(x) on a series of the same length): common random numbers
// cancel most of the simulation's noise in the differences. The correction
// is far from a constant: a tight bound shrinks the estimate towards zero by
// a share of its size, so b(x) is about -kappa x and the corrected estimate
// x / (1 - kappa) spreads wider than the uncorrected one (by 1.24 for theta
// of an MA(1) at 0.5, the slope of x_R on x_B over replications). Why wide.
// b(x) is a BIP-MM fit to a simulated series, a minimum of a criterion that
// the bounded recursion makes rough on a small scale (see
// bounded_bip_bootstrap.hpp): forward differences at 0.05 on a series of
// 2,000 gave factors from 0.43 to 1.06 for an AR(1) whose slope over
// replications is 1.02, and spoiled the intervals of phi. The step of 0.1 is
// of the size of the estimate's own error, the scale on which the correction
// acts. The solves need b to a small share of the step only, so they run at
// the bootstrap's tolerance. Empty when a coordinate can be stepped to
// neither side.
Eigen::MatrixXd correction_jacobian(const arma_model& model, const arma_params& x, double factor,
                                    const ceres::Solver::Options& options,
                                    const std::vector<double>* held) {
  const int k = model.p + model.q;
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Identity(k, k);
  ceres::Solver::Options coarse = options;
  coarse.function_tolerance = std::max(options.function_tolerance, k_bootstrap_tolerance);
  const auto shift_at = [&](const vector& phi, const vector& theta) {
    return consistency_shift(model, arma_params(phi, theta, x.mu), k_robust_bip_bound, coarse,
                             nullptr, k_correction_length, held);
  };
  std::optional<vector> centre;
  const auto at_centre = [&]() -> const vector& {
    if (!centre) centre = shift_at(x.phi, x.theta);
    return *centre;
  };
  const auto stepped = [&](int j, double h, vector& out) {
    vector phi = x.phi, theta = x.theta;
    if (j < model.p) {
      phi[j] += h;
    } else {
      theta[j - model.p] += h;
    }
    if (!admissible(phi.data(), model.p, theta.data(), model.q)) return false;
    out = shift_at(phi, theta);
    return out.allFinite();
  };
  for (int j = 0; j < k; ++j) {
    // A held coefficient does not move, nor does the correction move it.
    if (held != nullptr && !std::isnan((*held)[static_cast<std::size_t>(j)])) continue;
    vector up, down;
    const bool has_up = stepped(j, k_correction_step, up);
    const bool has_down = stepped(j, -k_correction_step, down);
    if (has_up && has_down) {
      jacobian.col(j) -= factor * (up - down) / (2.0 * k_correction_step);
    } else if ((has_up || has_down) && at_centre().allFinite()) {
      jacobian.col(j) -=
          factor * (has_up ? up - at_centre() : at_centre() - down) / k_correction_step;
    } else {
      return Eigen::MatrixXd();
    }
  }
  return jacobian;
}

}  // namespace

double clean_outlier_bound(int n) {
  const double expected = k_gauss_tail * static_cast<double>(n);
  return expected + 3.0 * std::sqrt(expected) + 1.0;
}

estimate_outcome robust_road_along(const arma_model& model, const road& way) {
  if (model.q > k_bip_max_q) {
    throw std::invalid_argument("the robust method supports MA orders up to " +
                                std::to_string(k_bip_max_q) +
                                ", but q = " + std::to_string(model.q) + ".");
  }
  const ceres::Solver::Options& options = way.options;
  // Parameters the caller holds (fixed): every solve of the road keeps them,
  // and the module's bip_mm, which holds none, is not a candidate.
  const std::vector<double>* held = way.fixed.empty() ? nullptr : &way.fixed;
  arma_fit start = way.start;
  start.params = with_held_values(start.params, way.fixed);
  // The scale of the series the innovation scale is derived from (see
  // robust_start.hpp): in the caller's units, divided by `unit` in the solve.
  const double series_scale =
      way.standard != nullptr ? way.standard->units.scale : standardising_units(model).scale;

  // The solves the road's own candidate rests on.
  std::vector<std::size_t> own_solves;
  std::size_t from = solves_so_far(way);

  // 1. BIP-S from the robust start.
  arma_fit s_fit = solve_from(
      model, start,
      [series_scale](const arma_model& m, double unit) {
        return std::make_unique<admissible_functor>(
            bip_s_innovation_criterion(m, series_scale / unit));
      },
      estimation_method::bs, options, criterion_form::as_is, next_summary(way), way.standard, held);
  const double sigma = s_fit.result.final_cost;

  if ((!(sigma > 0.0) || !std::isfinite(sigma)) && held != nullptr) {
    // No robust scale (more than half of the values equal): the road has no
    // scale to go on, and the module's fit cannot hold parameters.
    estimate_outcome out{std::move(s_fit), sigma, {}};
    out.candidate = "bip_s";
    out.at_region_edge = at_region_edge(out.fit.params);
    return out;
  }
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    auto [fit, scale] = library_candidate(model, way);
    estimate_outcome out{std::move(fit), scale, {}};
    out.candidate = "bip_mm";
    // The module's fit is not held to the road's region: on such a series
    // (more than half of its values equal) it can end on or past its edge.
    out.at_region_edge = at_region_edge(out.fit.params);
    out.compared_on_bip_residuals = out.fit.result.method == estimation_method::mm;
    return out;
  }

  // 2. Robust BIP-MM at sigma_S, bounded by eta_0.65.
  append_solves(way, from, own_solves);
  from = solves_so_far(way);
  arma_fit b_fit = solve_from(
      model, start, s_fit.params,
      [sigma](const arma_model& m, double unit) {
        return make_bip_mm(m, sigma / unit, k_robust_bip_bound);
      },
      estimation_method::bmm, options, criterion_form::as_is, next_summary(way), way.standard,
      held);

  // 3. Efficient MM on the ordinary residuals at sigma_S.
  append_solves(way, from, own_solves);
  from = solves_so_far(way);
  arma_fit o_fit = solve_from(
      model, start, b_fit.params,
      [sigma](const arma_model& m, double unit) { return make_mm(m, sigma / unit); },
      estimation_method::mm, options, criterion_form::as_is, next_summary(way), way.standard, held);

  // 4. Pretest.
  const int outliers = count_outliers(model, o_fit.params, sigma);
  const bool clean = static_cast<double>(outliers) <= clean_outlier_bound(model.n);
  const bool few = !clean && static_cast<double>(outliers) <= k_few_outliers_share * model.n;
  const bool many = !clean && !few;
  if (clean) append_solves(way, from, own_solves);
  from = solves_so_far(way);

  // 5a. Few outliers: the efficient BIP-MM fit (bound 1) from x_B.
  arma_fit e_fit = b_fit;
  if (few) {
    e_fit = solve_from(
        model, start, b_fit.params,
        [sigma](const arma_model& m, double unit) {
          return make_bip_mm(m, sigma / unit, k_efficient_bip_bound);
        },
        estimation_method::bmm, options, criterion_form::as_is, next_summary(way), way.standard,
        held);
    append_solves(way, from, own_solves);
  }

  // 5b. Many outliers: the robust fit is x_B made consistent, x_R = x_B - shift,
  // with the shift halved until x_R is admissible.
  vector shift = vector::Zero(model.p + model.q);
  Eigen::MatrixXd shift_jacobian;
  arma_params bounded_fit;  // x_B, for the standard errors
  if (many) {
    solve_summary summary;
    const vector bias =
        consistency_shift(model, b_fit.params, k_robust_bip_bound, options, &summary, 0, held);
    if (way.summaries != nullptr && summary.iterations > 0) {
      way.summaries->push_back(std::move(summary));
      own_solves.push_back(way.summaries->size() - 1);
    }
    const arma_params uncorrected = b_fit.params;
    bounded_fit = uncorrected;
    double applied = 0.0;
    for (double factor : {1.0, 0.5, 0.25, 0.0}) {
      const vector phi = b_fit.params.phi - factor * bias.head(model.p);
      const vector theta = b_fit.params.theta - factor * bias.tail(model.q);
      if (admissible(phi.data(), model.p, theta.data(), model.q)) {
        shift = factor * bias;
        applied = factor;
        b_fit.params = arma_params(phi, theta, b_fit.params.mu);
        break;
      }
    }
    if (applied > 0.0) {
      shift_jacobian = correction_jacobian(model, uncorrected, applied, options, held);
    }
  }

  // 6. Choice on the criterion the pretest fixed, at sigma_S.
  std::vector<std::size_t> library_solves;
  from = solves_so_far(way);
  // The module's bip_mm refuses missing values: a series with gaps has the
  // road's own candidate only.
  const bool gaps = has_missing(model.y.data(), model.n);
  const bool own_only = gaps || held != nullptr;
  arma_fit library_fit = own_only ? b_fit : library_candidate(model, way).first;
  append_solves(way, from, library_solves);
  double own_value = 0.0, library_value = 0.0;
  if (clean) {
    const std::unique_ptr<admissible_functor> criterion = make_mm(model, sigma);
    own_value = detail::criterion_at(*criterion, o_fit.params);
    library_value = detail::criterion_at(*criterion, library_fit.params);
  } else if (few) {
    const std::unique_ptr<admissible_functor> criterion =
        make_bip_mm(model, sigma, k_efficient_bip_bound);
    own_value = detail::criterion_at(*criterion, e_fit.params);
    library_value = detail::criterion_at(*criterion, library_fit.params);
  } else {
    const std::unique_ptr<admissible_functor> criterion =
        make_bip_mm(model, sigma, k_robust_bip_bound);
    own_value = detail::criterion_at(*criterion, shifted(b_fit.params, shift));
    library_value = detail::criterion_at(*criterion, shifted(library_fit.params, shift));
  }
  if (own_only) library_value = std::numeric_limits<double>::quiet_NaN();
  // NaN on the library's side never wins; NaN on the road's side loses to a
  // finite value.
  const bool library_wins =
      std::isfinite(library_value) && (!std::isfinite(own_value) || library_value < own_value);

  arma_fit own_fit = clean ? std::move(o_fit) : (few ? std::move(e_fit) : std::move(b_fit));
  estimate_outcome out{library_wins ? std::move(library_fit) : std::move(own_fit), sigma, {}};
  out.fit.result.final_cost = library_wins ? library_value : own_value;
  out.pretest = clean ? "clean" : (few ? "few_outliers" : "outliers");
  out.pretest_outliers = outliers;
  out.candidate = library_wins
                      ? "bip_mm"
                      : (clean ? "efficient_mm" : (few ? "efficient_bip_mm" : "robust_bip_mm"));
  if (many) out.consistency_shift = shift;
  if (!library_wins && many) out.correction_jacobian = shift_jacobian;
  // The standard errors of the tightly bounded fit, by the bootstrap of
  // bounded_bip_bootstrap.hpp (of x_B before its correction). The efficient
  // BIP-MM fit x_E keeps the sandwich, which its bound of 1 (only innovations
  // beyond 3 scale units are not fed back) leaves closer to its spread (0.74
  // to 1.0 of it, against half for the tight bound): one reading that moves
  // the pretest from the clean branch to x_E leaves the standard errors near
  // the clean fit's, where the bootstrap's were 1.4 times them for mu of an
  // ARMA(1,1) of 300.
  if (!library_wins && many && held == nullptr) {
    out.uncorrected_covariance = bounded_bip_bootstrap(model, bounded_fit, out.fit.params, sigma,
                                                       k_robust_bip_bound, options);
  }
  if (!library_wins && many) out.bip_bound = k_robust_bip_bound;
  if (!library_wins && few) out.bip_bound = k_efficient_bip_bound;
  out.deciding_solves = library_wins ? std::move(library_solves) : std::move(own_solves);
  out.at_region_edge = at_region_edge(out.fit.params);
  out.compared_on_bip_residuals =
      out.fit.result.method == estimation_method::mm || out.bip_bound != 1.0;
  return out;
}

}  // namespace quorvex
