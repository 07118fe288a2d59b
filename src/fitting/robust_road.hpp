// The package's robust default (method "robust" from a robust start): a fit
// that keeps its estimates under a tenth of large additive outliers and loses
// next to nothing against maximum likelihood on clean Gaussian data.
//
// It follows the structure of Muler, Pena and Yohai's BIP-MM estimates (a
// high-breakdown BIP-S scale, then MM refinements on the BIP and on the
// ordinary residuals, and a choice between them), with four changes that
// the library's simulations called for:
//   - the BIP-S stage runs its recursion at the innovation scale of the
//     plus-sign ARMA (kernels/innovation_scale.hpp) and starts from the
//     robust start (robust_start.hpp), not from a least-squares regression;
//   - the robust refinement bounds its recursion more tightly, eta_cb with
//     cb = 0.65 (linear to 1.3 scale units, zero beyond 1.95), so that an
//     outlier of a few innovation standard deviations is not fed back into
//     the later residuals (with cb = 1 a large share of such outliers lands
//     where psi_opt still passes most of them on);
//   - that refinement is made consistent at the Gaussian ARMA by subtracting
//     its asymptotic bias, estimated by simulation (consistency_shift.hpp):
//     the tight bound also clips the genuine large innovations;
//   - the choice is made by a pretest on the number of large residuals,
//     which separates clean series from contaminated ones far better than a
//     comparison of the two MM objectives; and the choice is continuous in
//     the data: the pretest's count is smooth and the candidates are
//     weighted across each of its bounds rather than switched, so that one
//     reading more or less moves the estimate by a small step.
// No single BIP criterion is both the robust and the efficient fit: even made
// consistent, the tightly bounded fit discards the information of every
// clipped innovation. Efficiency on clean data therefore comes from the
// ordinary-residual MM fit, robustness from the corrected BIP-MM fit, the
// middle ground from the BIP-MM fit with the module's bound, and the pretest
// weighs them.
//
// Stages (sigma_S is the common scale of every stage after the first):
//   1. BIP-S: minimise BIP-S at the innovation scale (robust_criteria.hpp) from
//      the robust start; x_S and sigma_S = the criterion there.
//   2. robust BIP-MM: from x_S minimise M_bip(x) = sum_t rho_opt(a_t(x) / sigma_S),
//      the recursion bounded by eta_0.65 at sigma_S; x_B.
//   3. efficient MM: from x_B minimise M_ord(x) = (1 / (n - p))
//      sum_t rho_opt(e_t(x) / sigma_S) of the ordinary residuals; x_O.
//   4. pretest: the smooth count N_s = sum_t r(|e_t(x_O)| / sigma_S), r rising
//      linearly from 0 at 2.5 to 1 at 3.5 (one reading moves N_s by at most
//      the number of residuals it enters, and by a fraction of that near the
//      cut). With m = n E r(|Z|) = 0.0038913 n, its mean at the Gaussian
//      model, the clean bound is B_1 = m + 3 sqrt(m) + 1 (three standard
//      deviations of a Poisson count, plus one) and the few-outliers bound
//      B_2 = 0.03 n. The weight of contamination is c = ramp(N_s; B_1), that of
//      many outliers among it h = ramp(N_s; B_2), each ramp rising linearly
//      from 0 at B - 2 to 1 at B + 2 (k_branch_width = 4 counts); the branch
//      weights are w_clean = 1 - c, w_few = c (1 - h), w_many = c h. The
//      report's `pretest` names the branch of largest weight, and
//      `pretest_outliers` is the hard count #{t : |e_t(x_O)| > 3 sigma_S}.
//   5. the clean candidate x_C = x_E + lambda (x_O - x_E): on an ARMA with an
//      MA part a single large spike pulls x_O far (the MA recursion carries
//      the spike on into the residuals after it unless theta is near 0: one
//      reading of 100 sd moved theta by 2.5 standard errors at n = 200),
//      while x_E (5a) stops it. The distance between the two, in the metric
//      of x_O's covariance, is read from the rise of the summed MM criterion:
//      d^2 = 2 kappa (n - p) |M_ord(x_E) - M_ord(x_O)|, kappa = E psi' /
//      E psi^2 at the normal (the quadratic approximation of the criterion at
//      its minimum). lambda = min(1, L / d) keeps x_C within L of x_E, with
//      L = 0.5 max(1, n / 200): x_E is not consistent at the Gaussian ARMA,
//      so d grows with sqrt(n) on clean series, and a limit that grows
//      faster leaves x_O untouched on large clean series (the pull of one
//      reading on x_O in standard errors falls with n as well).
//   5a. the efficient BIP-MM fit, on every series: from x_B minimise
//      M_eff(x) = sum_t rho_opt(a_t(x) / sigma_S), the recursion bounded by
//      eta_1 (the module's bip_mm bound); x_E. With a few percent of outliers
//      the bias of this fit is small, and the tight bound and its correction
//      would cost more in variance than they save in bias: at 2 % of outliers
//      of 4 standard deviations (n = 200) the corrected fit had 1.3 to 1.8
//      times the mean squared error of x_E on AR(1), MA(1) and ARMA(1,1).
//   5b. consistency (whenever w_many > 0): b = the shift of
//      consistency_shift.hpp at x_B, halved until x_R = x_B - b is admissible
//      (b = 0 at the last); x_R is the robust fit. It minimises
//      M_bip(x + b), the BIP-MM criterion read through the shift.
//   6. the road's own estimate x_own = w_clean x_C + w_few x_E + w_many x_R.
//   7. against x_L, the fit the module's bip_mm returns (the estimator
//      function bip_mm of include/quorvex/estimators.hpp: the Hannan-Rissanen
//      start and the module's solver options), on the branch criteria
//      weighted as the branches, each summed over the residuals at sigma_S:
//      C(x) = w_clean (n - p) M_ord(x) + w_few M_eff(x) + w_many M_bip(x + b).
//      x_L takes the weight v = clamp((C(x_own) - C(x_L)) / k_choice_margin,
//      0, 1) and x_own the rest: x_L takes over in full when it is better by
//      the margin (4, about a Mahalanobis distance of 2.8), and the returned
//      fit is never worse than x_L on C by more than that margin. A
//      candidate with a non-finite C takes no weight.
//   A convex combination of admissible points need not be admissible (the
//   region is not convex beyond p or q = 2): a blend outside the region is
//   replaced by the candidate of largest weight, which also names the
//   `candidate` of the report, carries the fit's record (its method, the
//   bound of its recursion, its correction Jacobian) and whose solves decide
//   whether the fit converged.
//   The covariance of a blend is the weighted covariance sum_i w_i V_i of its
//   candidates, each V_i at the candidate's own estimates (inference.cpp):
//   for weights taken as fixed it bounds the covariance of the blend from
//   above whatever the correlation of the candidates.
// Every solve stays in the admissible region (admissible_region.hpp).
//
// The returned scale is sigma_S, and the fit's final_cost is C at the
// returned estimates. When sigma_S is not a positive number (a series with
// more than half of its values equal), stages 2 to 7 have no scale to run
// at and x_L is returned with its own scale.
#pragma once

#include <quorvex/records.hpp>

#include "estimators/road.hpp"
#include "fitting/method_roads.hpp"

namespace quorvex {

// Bounding constant of the robust BIP-MM stage.
constexpr double k_robust_bip_bound = 0.65;
// Bounding constant of the efficient BIP-MM fit (the module's bip_mm bound).
constexpr double k_efficient_bip_bound = 1.0;
// Above the clean bound and at most this share of n beyond 3 sigma_S, the
// series counts as lightly contaminated.
constexpr double k_few_outliers_share = 0.03;
// Residuals beyond this many sigma_S count as outliers in the pretest.
constexpr double k_outlier_cut = 3.0;
// E r(|Z|) for a standard normal Z and the ramp r of the smooth count
// (0 below 2.5, 1 above 3.5): the integral of P(|Z| > u) over [2.5, 3.5].
constexpr double k_smooth_gauss_tail = 0.0038913084;
// The width, in counted residuals, of the ramps of the branch weights.
constexpr double k_branch_width = 4.0;
// The clean candidate lies within k_translation_limit max(1, n /
// k_translation_length) of x_E in the Mahalanobis distance of x_O's
// covariance (see step 5 above).
constexpr double k_translation_limit = 0.5;
constexpr int k_translation_length = 200;
// E psi_opt' / E psi_opt^2 at the standard normal: with it twice the rise of
// the summed MM criterion from its minimum reads as a squared Mahalanobis
// distance in the MM estimate's covariance.
constexpr double k_opt_curvature_ratio = 1.0311;
// x_L takes all the weight when it is better than the road's own estimate by
// this much on the summed criterion (about a Mahalanobis distance of 2.8).
constexpr double k_choice_margin = 4.0;

// The road from way.start (the robust start). Throws std::invalid_argument
// for q > 99 (the BIP recursion's limit) before any work. Every solve
// appends its summary to way.summaries: the road's own, the simulated one of
// the consistency shift and x_L's four.
estimate_outcome robust_road_along(const arma_model& model, const road& way);

// The pretest's clean bound B_1 for a series of length n: where the smooth
// count reaches it, the clean branch and the contaminated ones weigh alike.
double clean_outlier_bound(int n);

}  // namespace quorvex
