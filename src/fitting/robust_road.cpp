#include "fitting/robust_road.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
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
#include "fitting/consistency_shift.hpp"
#include "fitting/robust_criteria.hpp"

namespace quorvex {
namespace {

using bip_s_functor = robust::admissible_functor<robust::bip_s_innovation>;
using bip_mm_functor = robust::admissible_functor<robust::bounded_bip_mm>;
using mm_functor = robust::admissible_functor<robust::ordinary_mm>;

std::unique_ptr<bip_mm_functor> make_bip_mm(const arma_model& m, double scale, double bound) {
  return std::make_unique<bip_mm_functor>(m, robust::bounded_bip_mm{scale, bound});
}

std::unique_ptr<mm_functor> make_mm(const arma_model& m, double scale) {
  return std::make_unique<mm_functor>(m, robust::ordinary_mm{estimators::mm::mean_loss{scale}});
}

// Residuals of the ordinary recursion beyond k_outlier_cut sigma (the r
// pre-sample zeros never count).
int count_outliers(const arma_model& model, const arma_params& x, double sigma) {
  const vector e = arma_residuals<double>(model, x.phi, x.theta, x.mu);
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
  bip_mm_stages stages = bip_mm_stages_along(model, hr_way);
  const double scale = stages.sigma_min;
  if (bip_mm_selects_mm(model, stages.mm_fit, stages.bmm_fit)) {
    return {std::move(stages.mm_fit), scale};
  }
  return {std::move(stages.bmm_fit), scale};
}

// The step of the forward differences of the consistency shift, and the
// length of the simulated series they read (the same seed at x and at each
// step, so the noise of the simulation largely cancels in the difference).
constexpr double k_correction_step = 0.05;
constexpr int k_correction_length = 2000;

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
// (phi, theta), by forward differences of the consistency shift on a shorter
// simulated series (p + q + 1 solves): b is simulated with a fixed seed, so
// it is a smooth function of x (common random numbers) and a step of
// k_correction_step differentiates it well. The correction is far from a
// constant: a tight bound shrinks the estimate towards zero by a share of
// its size, so b(x) is about -kappa x and the corrected estimate
// x / (1 - kappa) spreads wider than the uncorrected one; without this
// factor its standard errors were about two thirds of its spread. A step
// that leaves the region is taken backwards; empty when neither is
// admissible.
Eigen::MatrixXd correction_jacobian(const arma_model& model, const arma_params& x, double factor,
                                    const ceres::Solver::Options& options) {
  const int k = model.p + model.q;
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Identity(k, k);
  const vector bias =
      consistency_shift(model, x, k_robust_bip_bound, options, nullptr, k_correction_length);
  if (!bias.allFinite()) return Eigen::MatrixXd();
  for (int j = 0; j < k; ++j) {
    bool done = false;
    for (double h : {k_correction_step, -k_correction_step}) {
      vector phi = x.phi, theta = x.theta;
      if (j < model.p) {
        phi[j] += h;
      } else {
        theta[j - model.p] += h;
      }
      if (!admissible(phi.data(), model.p, theta.data(), model.q)) continue;
      const vector moved =
          consistency_shift(model, arma_params(phi, theta, x.mu), k_robust_bip_bound, options,
                            nullptr, k_correction_length);
      if (!moved.allFinite()) continue;
      jacobian.col(j) -= factor * (moved - bias) / h;
      done = true;
      break;
    }
    if (!done) return Eigen::MatrixXd();
  }
  return jacobian;
}

// The ramp from 0 at centre - width / 2 to 1 at centre + width / 2.
double ramp(double value, double centre, double width) {
  return std::clamp((value - centre) / width + 0.5, 0.0, 1.0);
}

// The smooth count of large residuals: sum_t r(|e_t| / sigma), r rising
// linearly from 0 at 2.5 to 1 at 3.5, so that one reading moves it by at
// most the number of residuals it enters, and by little near the cut.
double smooth_outlier_count(const arma_model& model, const arma_params& x, double sigma) {
  const vector e = arma_residuals<double>(model, x.phi, x.theta, x.mu);
  double count = 0.0;
  for (int t = model.r; t < model.n; ++t) {
    count += std::clamp(std::abs(e[t]) / sigma - (k_outlier_cut - 0.5), 0.0, 1.0);
  }
  return count;
}

// A candidate of the blend: its weight, its fit, its name in the report,
// what its covariance needs and the solves it rests on.
struct candidate_part {
  double weight;
  const arma_fit* fit;
  const char* name;
  double bip_bound;
  Eigen::MatrixXd correction_jacobian;
  std::vector<std::size_t> solves;
};

// sum_i w_i x_i / sum_i w_i over the parts.
arma_params blended(const std::vector<candidate_part>& parts) {
  double total = 0.0;
  arma_params x = parts.front().fit->params;
  x.phi.setZero();
  x.theta.setZero();
  x.mu = 0.0;
  for (const candidate_part& part : parts) {
    if (part.weight <= 0.0) continue;
    total += part.weight;
    x.phi += part.weight * part.fit->params.phi;
    x.theta += part.weight * part.fit->params.theta;
    x.mu += part.weight * part.fit->params.mu;
  }
  x.phi /= total;
  x.theta /= total;
  x.mu /= total;
  return x;
}

}  // namespace

double clean_outlier_bound(int n) {
  const double expected = k_smooth_gauss_tail * static_cast<double>(n);
  return expected + 3.0 * std::sqrt(expected) + 1.0;
}

estimate_outcome robust_road_along(const arma_model& model, const road& way) {
  if (model.q > k_bip_max_q) {
    throw std::invalid_argument("the robust method supports MA orders up to " +
                                std::to_string(k_bip_max_q) +
                                ", but q = " + std::to_string(model.q) + ".");
  }
  const ceres::Solver::Options& options = way.options;
  // The scale of the series the innovation scale is derived from (see
  // robust_start.hpp): in the caller's units, divided by `unit` in the solve.
  const double series_scale = standardising_units(model).scale;

  // The solves the road's own candidate rests on.
  std::vector<std::size_t> own_solves;
  std::size_t from = solves_so_far(way);

  // 1. BIP-S from the robust start.
  arma_fit s_fit = solve_from(
      model, way.start,
      [series_scale](const arma_model& m, double unit) {
        return std::make_unique<bip_s_functor>(m, robust::bip_s_innovation{series_scale / unit});
      },
      estimation_method::bs, options, criterion_form::as_is, next_summary(way));
  const double sigma = s_fit.result.final_cost;

  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    auto [fit, scale] = library_candidate(model, way);
    estimate_outcome out{std::move(fit), scale, {}};
    out.candidate = "bip_mm";
    // The module's fit is not held to the road's region: on such a series
    // (more than half of its values equal) it can end on or past its edge.
    out.at_region_edge = at_region_edge(out.fit.params);
    return out;
  }

  // 2. Robust BIP-MM at sigma_S, bounded by eta_0.65.
  append_solves(way, from, own_solves);
  from = solves_so_far(way);
  arma_fit b_fit = solve_from(
      model, way.start, s_fit.params,
      [sigma](const arma_model& m, double unit) {
        return make_bip_mm(m, sigma / unit, k_robust_bip_bound);
      },
      estimation_method::bmm, options, criterion_form::as_is, next_summary(way));

  // 3. Efficient MM on the ordinary residuals at sigma_S.
  append_solves(way, from, own_solves);
  from = solves_so_far(way);
  arma_fit o_fit = solve_from(
      model, way.start, b_fit.params,
      [sigma](const arma_model& m, double unit) { return make_mm(m, sigma / unit); },
      estimation_method::mm, options, criterion_form::as_is, next_summary(way));

  // 4. Pretest: the hard count for the report, the smooth count for the
  // weights of the branches.
  const int outliers = count_outliers(model, o_fit.params, sigma);
  const double count = smooth_outlier_count(model, o_fit.params, sigma);
  const double contaminated = ramp(count, clean_outlier_bound(model.n), k_branch_width);
  const double many_share =
      ramp(count, k_few_outliers_share * static_cast<double>(model.n), k_branch_width);
  const double w_clean = 1.0 - contaminated, w_few = contaminated * (1.0 - many_share),
               w_many = contaminated * many_share;
  std::vector<std::size_t> o_solves;
  append_solves(way, from, o_solves);
  from = solves_so_far(way);

  // 5a. The efficient BIP-MM fit (bound 1) from x_B, on every series: it is
  // the few-outliers candidate and the anchor of the clean one.
  arma_fit e_fit = solve_from(
      model, way.start, b_fit.params,
      [sigma](const arma_model& m, double unit) {
        return make_bip_mm(m, sigma / unit, k_efficient_bip_bound);
      },
      estimation_method::bmm, options, criterion_form::as_is, next_summary(way));
  std::vector<std::size_t> e_solves;
  append_solves(way, from, e_solves);
  from = solves_so_far(way);

  // The clean candidate: x_O, moved towards x_E until it lies within the
  // translation limit of x_E in the metric of x_O's covariance. The distance
  // is read from the rise of the summed MM criterion between the two (see
  // the header).
  const std::unique_ptr<mm_functor> ordinary = make_mm(model, sigma);
  const double residual_count = static_cast<double>(model.n - model.p);
  const double gap = residual_count * (detail::criterion_at(*ordinary, e_fit.params) -
                                       detail::criterion_at(*ordinary, o_fit.params));
  const double distance = std::sqrt(2.0 * k_opt_curvature_ratio * std::abs(gap));
  const double limit =
      k_translation_limit *
      std::max(1.0, static_cast<double>(model.n) / static_cast<double>(k_translation_length));
  // A distance that cannot be read (no finite criterion at x_E) leaves x_O
  // as it is.
  const double keep_o = std::isfinite(distance) && distance > limit ? limit / distance : 1.0;

  // 5b. Many outliers: x_R = x_B - shift, with the shift halved until x_R is
  // admissible; computed whenever x_R carries weight.
  vector shift = vector::Zero(model.p + model.q);
  Eigen::MatrixXd shift_jacobian;
  arma_fit r_fit = b_fit;
  std::vector<std::size_t> r_solves = own_solves;
  if (w_many > 0.0) {
    ceres::Solver::Summary summary;
    const vector bias =
        consistency_shift(model, b_fit.params, k_robust_bip_bound, options, &summary);
    if (way.summaries != nullptr && !summary.iterations.empty()) {
      way.summaries->push_back(std::move(summary));
      r_solves.push_back(way.summaries->size() - 1);
    }
    double applied = 0.0;
    for (double factor : {1.0, 0.5, 0.25, 0.0}) {
      const vector phi = b_fit.params.phi - factor * bias.head(model.p);
      const vector theta = b_fit.params.theta - factor * bias.tail(model.q);
      if (admissible(phi.data(), model.p, theta.data(), model.q)) {
        shift = factor * bias;
        applied = factor;
        r_fit.params = arma_params(phi, theta, b_fit.params.mu);
        break;
      }
    }
    if (applied > 0.0) {
      shift_jacobian = correction_jacobian(model, b_fit.params, applied, options);
    }
  }

  // 6. The road's own estimate: the candidates weighted.
  std::vector<candidate_part> parts;
  parts.push_back({w_clean * keep_o, &o_fit, "efficient_mm", k_efficient_bip_bound, {}, {}});
  parts.push_back({w_clean * (1.0 - keep_o) + w_few,
                   &e_fit,
                   "efficient_bip_mm",
                   k_efficient_bip_bound,
                   {},
                   {}});
  parts.push_back({w_many, &r_fit, "robust_bip_mm", k_robust_bip_bound, shift_jacobian, r_solves});
  parts[0].solves = own_solves;
  parts[0].solves.insert(parts[0].solves.end(), o_solves.begin(), o_solves.end());
  parts[1].solves = own_solves;
  parts[1].solves.insert(parts[1].solves.end(), e_solves.begin(), e_solves.end());

  // The criterion the candidates compete on: the branch criteria weighted
  // as the branches are, each as a sum over the residuals at sigma_S.
  const std::unique_ptr<bip_mm_functor> efficient =
      make_bip_mm(model, sigma, k_efficient_bip_bound);
  const std::unique_ptr<bip_mm_functor> tight = make_bip_mm(model, sigma, k_robust_bip_bound);
  const auto criterion = [&](const arma_params& x) {
    double value = 0.0;
    if (w_clean > 0.0) value += w_clean * residual_count * detail::criterion_at(*ordinary, x);
    if (w_few > 0.0) value += w_few * detail::criterion_at(*efficient, x);
    if (w_many > 0.0) value += w_many * detail::criterion_at(*tight, shifted(x, shift));
    return value;
  };

  // 7. Against x_L: its weight grows linearly with how much better it is on
  // the criterion, to all of it when it is better by k_choice_margin.
  std::vector<std::size_t> library_solves;
  from = solves_so_far(way);
  arma_fit library_fit = library_candidate(model, way).first;
  append_solves(way, from, library_solves);
  const arma_params own = blended(parts);
  const double own_value = criterion(own);
  const double library_value = criterion(library_fit.params);
  double library_weight = 0.0;
  if (std::isfinite(library_value)) {
    library_weight = std::isfinite(own_value)
                         ? ramp(own_value - library_value, 0.5 * k_choice_margin, k_choice_margin)
                         : 1.0;
  }
  for (candidate_part& part : parts) part.weight *= 1.0 - library_weight;
  parts.push_back(
      {library_weight, &library_fit, "bip_mm", k_efficient_bip_bound, {}, library_solves});

  // The dominant candidate names the branch and carries the fit's record; a
  // blend outside the admissible region falls back to it.
  std::size_t dominant = 0;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].weight > parts[dominant].weight) dominant = i;
  }
  arma_params x = blended(parts);
  bool blend_kept = admissible(x.phi.data(), model.p, x.theta.data(), model.q) &&
                    x.phi.allFinite() && x.theta.allFinite() && std::isfinite(x.mu);
  if (!blend_kept) {
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i].weight = i == dominant ? 1.0 : 0.0;
    x = parts[dominant].fit->params;
  }

  const candidate_part& lead = parts[dominant];
  estimate_outcome out{*lead.fit, sigma, {}};
  out.fit.params = x;
  out.fit.result.final_cost = criterion(x);
  const double branch_top = std::max({w_clean, w_few, w_many});
  out.pretest =
      w_clean == branch_top ? "clean" : (w_few == branch_top ? "few_outliers" : "outliers");
  out.pretest_outliers = outliers;
  out.candidate = lead.name;
  if (w_many > 0.0) out.consistency_shift = shift;
  out.bip_bound = lead.bip_bound;
  out.correction_jacobian = lead.correction_jacobian;
  for (const candidate_part& part : parts) {
    if (part.weight > 0.0 && part.weight < 1.0) {
      out.blend.push_back({part.weight, part.fit->params, part.fit->result.method, part.bip_bound,
                           part.correction_jacobian});
    }
  }
  // Whether the fit converged speaks for the dominant candidate's solves.
  out.deciding_solves = lead.solves;
  out.at_region_edge = at_region_edge(out.fit.params);
  return out;
}

}  // namespace quorvex
