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
#include "fitting/admissible_region.hpp"
#include "fitting/bounded_bip_bootstrap.hpp"
#include "fitting/consistency_shift.hpp"
#include "fitting/factor_solve.hpp"
#include "fitting/factor_start.hpp"
#include "fitting/inference.hpp"
#include "fitting/robust_criteria.hpp"
#include "fitting/worker_threads.hpp"
#include "solve/solve_coordinates.hpp"
#include "solve/standardise.hpp"

namespace quorvex {
namespace {

using robust::admissible_functor;

std::unique_ptr<admissible_functor> make_bip_mm(const arma_model& m, double scale, double bound) {
  return std::make_unique<admissible_functor>(specified_bmm_criterion(m, scale, bound));
}

std::unique_ptr<admissible_functor> make_mm(const arma_model& m, double scale) {
  return std::make_unique<admissible_functor>(specified_mm_criterion(m, scale));
}

// The sizes |e_t| / sigma of the residuals of the ordinary recursion beyond
// k_outlier_cut sigma (the r pre-sample zeros never count), in the scale the
// cut is read in.
//
// A seasonal model's cut is read on the residuals' own scale (own_scale),
// the Gaussian-consistent tau scale of e_t (inference.hpp), not on sigma_S:
// on short series of the expanded orders sigma_S ran low (on the airline
// model, n = 144, 0.72 to 0.97 where the innovations' sd is 1, when the
// BIP-S scale still counted the r pre-sample zeros; bip_s_innovation.hpp),
// and a cut of 3 sigma_S then passed 11 of 60 clean series as contaminated,
// whose tightly bounded fit had 1.7 times the RMSE of the efficient one
// (bench/seasonal_robust.py). The residuals' own scale does not depend on
// how well the first stage's scale is estimated, so it is kept. (Counting
// only one of the echoes an outlier leaves at the expanded lags, t + 1,
// t + 12, t + 13, was tried as well: it passed three outliers of 8 sds in
// 288 values as a clean series.)
std::vector<double> outlier_sizes(const arma_model& model, const arma_params& x, double sigma,
                                  bool own_scale = false) {
  vector e, filled;
  if (has_missing(model.y.data(), model.n)) {
    // A gap's placeholder 0 is never beyond the cut.
    conditional_residuals_with_gaps(model.y.data(), model.n, model.p, model.q, model.r,
                                    x.phi.data(), x.theta.data(), x.mu, e, filled);
  } else {
    e = arma_residuals<double>(model, x.phi, x.theta, x.mu);
  }
  if (own_scale) {
    // The scale of the observed values' residuals (tau_scale skips NaN).
    vector observed = e.segment(model.r, model.n - model.r);
    for (int t = model.r; t < model.n; ++t)
      if (std::isnan(model.y[t])) observed[t - model.r] = std::nan("");
    const double scale = tau_scale(observed);
    if (scale > 0.0 && std::isfinite(scale)) sigma = scale;
  }
  std::vector<double> sizes;
  for (int t = model.r; t < model.n; ++t) {
    if (std::abs(e[t]) > k_outlier_cut * sigma) sizes.push_back(std::abs(e[t]) / sigma);
  }
  return sizes;
}

// The median of the sizes (0 for none).
double median_size(std::vector<double> sizes) {
  if (sizes.empty()) return 0.0;
  const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
  std::nth_element(sizes.begin(), middle, sizes.end());
  return *middle;
}

// The largest of the sizes (0 for none).
double largest_size(const std::vector<double>& sizes) {
  return sizes.empty() ? 0.0 : *std::max_element(sizes.begin(), sizes.end());
}

// x_L, the fit the module's bip_mm returns, and its own scale: the stages of
// bip_mm along the module's road (the Hannan-Rissanen start and the module's
// solver options), with the fit's stop callback, so that a stop request ends
// these solves too. The guarantee of the choice is stated against the
// module's fit; at the module's settings its four solves also cost a fraction
// of what the package's default tolerance would make them cost.
std::pair<arma_fit, double> library_candidate(const arma_model& model, const road& way) {
  road hr_way = hannan_rissanen_road(model);
  hr_way.stop_requested = way.stop_requested;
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

// The coefficients the road's solves move, its consistency shift corrects
// and its region bounds: (phi, theta) of the ARMA model, or the factors'
// (phi, theta, Phi, Theta) of a seasonal one (factor_solve.hpp), whose
// products are the expanded (phi, theta) every criterion reads.
struct road_coefficients {
  int p = 0, q = 0;
  seasonal_factors factors;

  bool seasonal() const { return factors.active(); }
  int size() const { return seasonal() ? factors.count() : p + q; }
  vector of(const arma_params& x) const {
    if (seasonal()) return factor_coefficients(factors, x);
    vector c(p + q);
    c << x.phi, x.theta;
    return c;
  }
  arma_params params(const vector& c, double mu) const {
    if (seasonal()) return expanded_params(factors, c, mu);
    return arma_params(c.head(p), c.tail(q), mu);
  }
  bool admissible(const vector& c) const {
    if (seasonal()) return factors_admissible(factors, c.data());
    return quorvex::admissible(c.data(), p, c.data() + p, q);
  }
  // The polynomials' (first entry, size) in c, each in its own variable.
  std::vector<std::pair<int, int>> parts() const {
    if (!seasonal()) return {{0, p}, {p, q}};
    const seasonal_factors& f = factors;
    return {{0, f.p}, {f.p, f.q}, {f.p + f.q, f.P}, {f.p + f.q + f.P, f.Q}};
  }
};

// x + shift in the road's coefficients: where the criterion of the corrected
// fit is read.
arma_params shifted(const road_coefficients& coefficients, const arma_params& x,
                    const vector& shift) {
  if (coefficients.seasonal()) return coefficients.params(coefficients.of(x) + shift, x.mu);
  const Eigen::Index p = x.phi.size(), q = x.theta.size();
  return arma_params(x.phi + shift.head(p), x.theta + shift.tail(q), x.mu);
}

// Whether the fit lies within a relative 1e-6 of the edge of the admissible
// region: the roots of the polynomials with coefficients c_j lambda^j are
// those of the original divided by lambda, so the fit is clear of the edge
// when the polynomials scaled by lambda = 1 + 1e-6 are still admissible.
// (A seasonal model's factors each in its own variable, as its region is.)
bool at_region_edge(const road_coefficients& coefficients, const arma_params& x) {
  constexpr double lambda = 1.0 + 1e-6;
  vector c = coefficients.of(x);
  for (const auto& [first, size] : coefficients.parts()) {
    double power = 1.0;
    for (int j = 0; j < size; ++j) {
      power *= lambda;
      c[first + j] *= power;
    }
  }
  return !coefficients.admissible(c);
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
// the road's coefficients (phi, theta, or a seasonal model's factors), by
// central differences of the consistency shift with a wide step, each b on a
// simulated series of k_correction_length with the shift's seed (two solves
// per coefficient; a step that leaves the region on one side is taken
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
// neither side. The 2k solves are independent and run on the worker threads.
Eigen::MatrixXd correction_jacobian(const arma_model& model, const road_coefficients& coefficients,
                                    const arma_params& x, double factor,
                                    const ceres::Solver::Options& options,
                                    const stop_callback& stop, const std::vector<double>* held) {
  const int k = coefficients.size();
  const seasonal_factors& factors = coefficients.factors;
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Identity(k, k);
  ceres::Solver::Options coarse = options;
  coarse.function_tolerance = std::max(options.function_tolerance, k_bootstrap_tolerance);
  const auto shift_at = [&](const arma_params& at) {
    return consistency_shift(model, at, k_robust_bip_bound, coarse, stop, nullptr,
                             k_correction_length, held, factors);
  };
  std::optional<vector> centre;
  const auto at_centre = [&]() -> const vector& {
    if (!centre) centre = shift_at(x);
    return *centre;
  };
  const vector at = coefficients.of(x);
  // The 2k stepped shifts are independent solves: they run on the worker
  // threads (worker_threads.hpp), entry 2j + 0 at c_j + h, 2j + 1 at c_j - h.
  std::vector<vector> steps(static_cast<std::size_t>(2 * k));
  std::vector<char> has(static_cast<std::size_t>(2 * k), 0);
  const auto stepped = [&](int i) {
    const int j = i / 2;
    // A held coefficient does not move, nor does the correction move it.
    if (held != nullptr && !std::isnan((*held)[static_cast<std::size_t>(j)])) return;
    vector c = at;
    c[j] += i % 2 == 0 ? k_correction_step : -k_correction_step;
    if (!coefficients.admissible(c)) return;
    vector out = shift_at(coefficients.params(c, x.mu));
    has[static_cast<std::size_t>(i)] = out.allFinite() ? 1 : 0;
    steps[static_cast<std::size_t>(i)] = std::move(out);
  };
  run_on_workers(2 * k, stepped);
  for (int j = 0; j < k; ++j) {
    if (held != nullptr && !std::isnan((*held)[static_cast<std::size_t>(j)])) continue;
    const bool has_up = has[static_cast<std::size_t>(2 * j)] != 0;
    const bool has_down = has[static_cast<std::size_t>(2 * j + 1)] != 0;
    const vector& up = steps[static_cast<std::size_t>(2 * j)];
    const vector& down = steps[static_cast<std::size_t>(2 * j + 1)];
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

bool& road_standard_errors_on_this_thread() {
  static thread_local bool wanted = true;
  return wanted;
}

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
  // and the module's bip_mm, which holds none, is not a candidate. (A
  // seasonal model's are in the order (phi, theta, Phi, Theta, mu).)
  const std::vector<double>* held = way.fixed.empty() ? nullptr : &way.fixed;
  // A seasonal model is solved in its factors (factor_solve.hpp), and the
  // module's bip_mm, whose solves move the expanded coefficients freely, is
  // not a candidate either.
  const road_coefficients coefficients{model.p, model.q, way.seasonal};
  const bool seasonal = coefficients.seasonal();
  arma_fit start = way.start;
  // (The factors' solves put their held values in place themselves.)
  if (!seasonal) start.params = with_held_values(start.params, way.fixed);
  // One solve of a criterion from `from`: make(m, unit) gives the criterion
  // on m, held to the road's region.
  const auto solve = [&](const arma_params& from, auto make, estimation_method method) {
    if (seasonal) {
      return solve_in_factors(model, way.seasonal, start, from, make, method, options,
                              way.stop_requested, next_summary(way), way.standard, held);
    }
    return solve_from(
        model, start, from,
        [&make](const arma_model& m, double unit) {
          return std::make_unique<admissible_functor>(make(m, unit));
        },
        method, options, way.stop_requested, criterion_form::as_is, next_summary(way), way.standard,
        held);
  };
  // The scale of the series the innovation scale is derived from (see
  // robust_start.hpp): in the caller's units, divided by `unit` in the solve.
  const double series_scale =
      way.standard != nullptr ? way.standard->units.scale : standardising_units(model).scale;

  // The solves the road's own candidate rests on.
  std::vector<std::size_t> own_solves;
  std::size_t from = solves_so_far(way);

  // 1. BIP-S from the robust start.
  // (A seasonal model's from a search of its factors, factor_start.hpp.)
  arma_fit s_fit = solve(
      seasonal ? factor_start(model, way.seasonal, start.params, series_scale, held) : start.params,
      [series_scale](const arma_model& m, double unit) {
        return bip_s_innovation_criterion(m, series_scale / unit);
      },
      estimation_method::bs);
  const double sigma = s_fit.result.final_cost;

  if ((!(sigma > 0.0) || !std::isfinite(sigma)) && (held != nullptr || seasonal)) {
    // No robust scale (more than half of the values equal): the road has no
    // scale to go on, and the module's fit cannot hold parameters (nor keep
    // a seasonal model's factors).
    estimate_outcome out{std::move(s_fit), sigma, {}};
    out.candidate = "bip_s";
    out.at_region_edge = at_region_edge(coefficients, out.fit.params);
    return out;
  }
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    auto [fit, scale] = library_candidate(model, way);
    estimate_outcome out{std::move(fit), scale, {}};
    out.candidate = "bip_mm";
    // The module's fit is not held to the road's region: on such a series
    // (more than half of its values equal) it can end on or past its edge.
    out.at_region_edge = at_region_edge(coefficients, out.fit.params);
    out.compared_on_bip_residuals = out.fit.result.method == estimation_method::mm;
    return out;
  }

  // 2. Robust BIP-MM at sigma_S, bounded by eta_0.65.
  append_solves(way, from, own_solves);
  from = solves_so_far(way);
  arma_fit b_fit = solve(
      s_fit.params,
      [sigma](const arma_model& m, double unit) {
        return specified_bmm_criterion(m, sigma / unit, k_robust_bip_bound);
      },
      estimation_method::bmm);

  // 3. Efficient MM on the ordinary residuals at sigma_S.
  append_solves(way, from, own_solves);
  from = solves_so_far(way);
  arma_fit o_fit = solve(
      b_fit.params,
      [sigma](const arma_model& m, double unit) { return specified_mm_criterion(m, sigma / unit); },
      estimation_method::mm);

  // 4. Pretest.
  const std::vector<double> sizes = outlier_sizes(model, o_fit.params, sigma, seasonal);
  const int outliers = static_cast<int>(sizes.size());
  bool clean = static_cast<double>(outliers) <= clean_outlier_bound(model.n);
  bool few = !clean && static_cast<double>(outliers) <= k_few_outliers_share * model.n;
  bool many = !clean && !few;
  // Gross outliers: when the median of the large residuals is beyond
  // k_gross_outlier_size sigma_S, the efficient BIP-MM fit rejects them
  // whole, and the tightly bounded fit and its correction only cost
  // variance: it is the candidate, as for a light contamination. So it is
  // for a model with an MA part when the count calls the series clean but
  // one of its large residuals is gross: the efficient MM fit carries such a
  // reading through the ordinary recursion into all the residuals after it
  // (theta^k times it in an MA(1)), which bend its estimate and its sandwich
  // together (one reading of 100 sds in an MA(1) or ARMA(1,1) of 200: 95 %
  // intervals covering in 0 to 36 % of the series the count called clean),
  // while the BIP recursion does not feed it back. (An AR model's residuals
  // hold a reading for p + 1 steps only, which the MM loss rejects.) (Not
  // for a seasonal model, whose cut is read on another scale.)
  const bool lone_gross =
      !seasonal && clean && model.q > 0 && largest_size(sizes) > k_gross_outlier_size;
  bool gross = lone_gross || (!seasonal && many && median_size(sizes) > k_gross_outlier_size);
  if (gross) {
    clean = false;
    few = true;
    many = false;
  }
  // The efficient MM fit's solves, which its candidate rests on if it is kept.
  const std::size_t mm_solves = from;
  if (clean) append_solves(way, from, own_solves);
  from = solves_so_far(way);

  // 5a. Few outliers: the efficient BIP-MM fit (bound 1) from x_B. (With
  // many, the choice of step 7 compares it with the efficient MM fit.)
  arma_fit e_fit = b_fit;
  if (few || (many && !seasonal)) {
    e_fit = solve(
        b_fit.params,
        [sigma](const arma_model& m, double unit) {
          return specified_bmm_criterion(m, sigma / unit, k_efficient_bip_bound);
        },
        estimation_method::bmm);
    if (lone_gross && (!e_fit.result.convergence || at_region_edge(coefficients, e_fit.params))) {
      // The BIP-MM fit did not end inside the region (a weakly identified
      // model can run along its ridge to the edge): the series the count
      // called clean keeps its efficient MM fit.
      clean = true;
      few = false;
      gross = false;
      for (std::size_t i = mm_solves; i < from; ++i) own_solves.push_back(i);
    }
    if (few) append_solves(way, from, own_solves);
  }

  // 5b. Many outliers: the robust fit is x_B made consistent, x_R = x_B - shift,
  // with the shift halved until x_R is admissible.
  vector shift = vector::Zero(coefficients.size());
  Eigen::MatrixXd shift_jacobian;
  arma_params bounded_fit;  // x_B, for the standard errors
  if (many) {
    solve_summary summary;
    const vector bias = consistency_shift(model, b_fit.params, k_robust_bip_bound, options,
                                          way.stop_requested, &summary, 0, held, way.seasonal);
    if (way.summaries != nullptr && summary.iterations > 0) {
      way.summaries->push_back(std::move(summary));
      own_solves.push_back(way.summaries->size() - 1);
    }
    const arma_params uncorrected = b_fit.params;
    bounded_fit = uncorrected;
    double applied = 0.0;
    const vector at = coefficients.of(b_fit.params);
    for (double factor : {1.0, 0.5, 0.25, 0.0}) {
      if (seasonal) {
        const vector c = at - factor * bias;
        if (!coefficients.admissible(c)) continue;
        shift = factor * bias;
        applied = factor;
        b_fit.params = coefficients.params(c, b_fit.params.mu);
        break;
      }
      const vector phi = b_fit.params.phi - factor * bias.head(model.p);
      const vector theta = b_fit.params.theta - factor * bias.tail(model.q);
      if (admissible(phi.data(), model.p, theta.data(), model.q)) {
        shift = factor * bias;
        applied = factor;
        b_fit.params = arma_params(phi, theta, b_fit.params.mu);
        break;
      }
    }
    if (applied > 0.0 && road_standard_errors_on_this_thread()) {
      shift_jacobian = correction_jacobian(model, coefficients, uncorrected, applied, options,
                                           way.stop_requested, held);
    }
  }

  // 6. Choice on the criterion the pretest fixed, at sigma_S.
  std::vector<std::size_t> library_solves;
  from = solves_so_far(way);
  // The module's bip_mm refuses missing values: a series with gaps has the
  // road's own candidate only, as has a fit with held values or a seasonal
  // model's factors.
  const bool gaps = has_missing(model.y.data(), model.n);
  const bool own_only = gaps || held != nullptr || seasonal;
  arma_fit library_fit = own_only ? b_fit : library_candidate(model, way).first;
  append_solves(way, from, library_solves);
  double own_value = 0.0, library_value = 0.0;
  if (seasonal) {
    // The criterion the pretest fixed, read through the factors' region.
    const robust::factor_functor criterion(
        clean ? specified_mm_criterion(model, sigma)
              : specified_bmm_criterion(model, sigma,
                                        few ? k_efficient_bip_bound : k_robust_bip_bound),
        way.seasonal);
    const arma_params& own = clean ? o_fit.params : (few ? e_fit.params : b_fit.params);
    const arma_params read = many ? shifted(coefficients, own, shift) : own;
    own_value = criterion.at(coefficients.of(read), read.mu);
  } else if (clean) {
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
    own_value = detail::criterion_at(*criterion, shifted(coefficients, b_fit.params, shift));
    library_value =
        detail::criterion_at(*criterion, shifted(coefficients, library_fit.params, shift));
  }
  if (own_only) library_value = std::numeric_limits<double>::quiet_NaN();
  // NaN on the library's side never wins; NaN on the road's side loses to a
  // finite value.
  bool library_wins =
      std::isfinite(library_value) && (!std::isfinite(own_value) || library_value < own_value);

  // 7. Outliers in the innovations: the efficient MM fit after all. The
  // pretest counts large residuals of the ordinary recursion, and genuine
  // shocks (innovation outliers, heavy-tailed innovations) make as many as
  // faulty readings do; but a BIP recursion treats a shock as a faulty
  // reading and does not carry it forward, so the values after it leave
  // large BIP residuals, while the ordinary recursion carries it and leaves
  // one large residual. As in the BIP-MM estimator's own choice (Muler, Pena
  // and Yohai 2009), the efficient MM fit replaces the BIP fits where its
  // mean loss, per residual, is below theirs at the same scale: below the
  // chosen fit's on its own criterion and below the efficient BIP-MM fit's
  // (bound 1, so that the comparison is not won by a tighter bound alone).
  // Where the large values are faulty readings, the ordinary recursion
  // spreads each over the values after it, and a BIP fit keeps the lower
  // loss. The MM fit must win by a margin (k_innovation_outlier_margin): on
  // series of 200 with 5 or 20 % faulty readings of 4 or 8 sds its mean loss
  // fell below 0.95 of the BIP fits' in 1 of 532, with 5 % innovation
  // outliers of 5 sds or t(3) innovations in 342 of 348 (AR(1), MA(1),
  // ARMA(1,1); at 1.0, 43 of the faulty-reading series went to MM). (Not for
  // a seasonal model, whose candidates are read through its factors.)
  const double chosen_value = library_wins ? library_value : own_value;
  bool innovation_outliers = false;
  double mm_value = std::numeric_limits<double>::quiet_NaN();
  if (!clean && !seasonal &&
      !(library_wins && library_fit.result.method == estimation_method::mm)) {
    mm_value = detail::criterion_at(*make_mm(model, sigma), o_fit.params);
    const double residuals = static_cast<double>(model.n - model.p);
    const double efficient_mean =
        detail::criterion_at(*make_bip_mm(model, sigma, k_efficient_bip_bound), e_fit.params) /
        residuals;
    const double bip_mean = std::min(chosen_value / residuals, efficient_mean);
    innovation_outliers =
        std::isfinite(mm_value) && mm_value < k_innovation_outlier_margin * bip_mean;
  }

  arma_fit own_fit = clean ? std::move(o_fit) : (few ? std::move(e_fit) : std::move(b_fit));
  if (innovation_outliers) {
    own_fit = std::move(o_fit);
    library_wins = false;
  }
  estimate_outcome out{library_wins ? std::move(library_fit) : std::move(own_fit), sigma, {}};
  out.fit.result.final_cost = innovation_outliers ? mm_value : chosen_value;
  out.pretest = clean ? "clean" : (gross ? "gross_outliers" : (few ? "few_outliers" : "outliers"));
  out.pretest_outliers = outliers;
  out.candidate = library_wins                     ? "bip_mm"
                  : (clean || innovation_outliers) ? "efficient_mm"
                                                   : (few ? "efficient_bip_mm" : "robust_bip_mm");
  if (innovation_outliers) {
    few = false;
    many = false;
  }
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
  // (Not for a seasonal model: the bootstrap's replicates are solved in
  // (phi, theta), and the factors keep the sandwich.)
  if (!library_wins && many && held == nullptr && !coefficients.factors.active() &&
      road_standard_errors_on_this_thread()) {
    out.uncorrected_covariance = bounded_bip_bootstrap(model, bounded_fit, out.fit.params, sigma,
                                                       k_robust_bip_bound, options);
  }
  if (!library_wins && many) out.bip_bound = k_robust_bip_bound;
  if (!library_wins && few) out.bip_bound = k_efficient_bip_bound;
  out.deciding_solves = library_wins ? std::move(library_solves) : std::move(own_solves);
  out.at_region_edge = at_region_edge(coefficients, out.fit.params);
  out.compared_on_bip_residuals =
      out.fit.result.method == estimation_method::mm || out.bip_bound != 1.0;
  return out;
}

}  // namespace quorvex
