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
//     comparison of the two MM objectives, and then on one criterion at one
//     scale.
// No single BIP criterion is both the robust and the efficient fit: even made
// consistent, the tightly bounded fit discards the information of every
// clipped innovation. Efficiency on clean data therefore comes from the
// ordinary-residual MM fit, robustness from the corrected BIP-MM fit, the
// middle ground from the BIP-MM fit with the module's bound, and the pretest
// decides.
//
// Stages (sigma_S is the common scale of every stage after the first):
//   1. BIP-S: minimise BIP-S at the innovation scale (robust_criteria.hpp) from
//      the robust start; x_S and sigma_S = the criterion there.
//   2. robust BIP-MM: from x_S minimise M_bip(x) = sum_t rho_opt(a_t(x) / sigma_S),
//      the recursion bounded by eta_0.65 at sigma_S; x_B.
//   3. efficient MM: from x_B minimise M_ord(x) = (1 / (n - p))
//      sum_t rho_opt(e_t(x) / sigma_S) of the ordinary residuals; x_O.
//   4. pretest: N = #{t : |e_t(x_O)| > 3 sigma_S}. With m = 0.0027 n, the number
//      of Gaussian residuals beyond 3 standard deviations, the series counts as
//      clean when N <= m + 3 sqrt(m) + 1 (three standard deviations of that
//      count, plus one); as lightly contaminated when, above that, N <= 0.03 n;
//      as contaminated otherwise; and, contaminated, as grossly so when the
//      median size of those residuals is beyond 5 sigma_S (not for a
//      seasonal model): the efficient fit of 5a rejects such outliers whole
//      and is the candidate, where the tight bound and its correction only
//      cost variance (with 5 to 20 % of outliers of 8 sds, n = 200, the
//      corrected fit had 1.2 to 2 times the RMSE of x_E; of 4 sds the median
//      size stayed below 4.7 in nine series of ten and x_R kept its lower
//      bias at 20 %).
//   5a. few (or gross) outliers: from x_B minimise M_eff(x) = sum_t rho_opt(a_t(x) / sigma_S),
//      the recursion bounded by eta_1 (the module's BIP-MM bound); x_E. With
//      a few percent of outliers the bias of this fit is small, and the tight
//      bound and its correction would cost more in variance than they save
//      in bias: at 2 % of outliers of 4 standard deviations (n = 200) the
//      corrected fit had 1.3 to 1.8 times the mean squared error of x_E on
//      AR(1), MA(1) and ARMA(1,1) series.
//   5b. consistency (contaminated series only): b = the shift of
//      consistency_shift.hpp at x_B, halved until x_R = x_B - b is admissible
//      (b = 0 at the last); x_R is the robust fit. It minimises
//      M_bip(x + b), the BIP-MM criterion read through the shift.
//   6. choice on one footing: the criterion C is fixed by the pretest before
//      the candidates compete, at sigma_S for every candidate: C = M_ord when
//      clean, M_eff when lightly or grossly contaminated, C(x) = M_bip(x + b)
//      otherwise.
//      The candidates are the road's own fit (x_O, x_E or x_R) and x_L, the
//      fit the module's BIP-MM estimator returns (its estimator function in
//      include/quorvex/estimators.hpp: the Hannan-Rissanen start and the
//      module's solver options). x_L is returned only when its C is strictly
//      smaller; a candidate outside the admissible region or with a
//      non-finite C loses. So the fit this step keeps is never worse on C
//      than the module's BIP-MM estimator (step 7 may then return x_O).
//   7. genuine shocks (not clean, not seasonal): when x_O's mean loss
//      M_ord(x_O) is below 0.95 of both the chosen BIP fit's C per residual
//      and x_E's M_eff / (n - p), the large residuals are innovation
//      outliers or heavy-tailed innovations, which the ordinary recursion
//      carries and a BIP recursion does not, and x_O is returned (as the
//      BIP-MM estimator chooses between its MM and BIP-MM fits). On series
//      of 200 with 5 % innovation outliers of 5 sds or t(3) innovations, the
//      BIP fits had 2 to 3.5 times the mean squared error of x_O.
// Every solve stays in the admissible region (admissible_region.hpp).
//
// A seasonal model (road::seasonal active) runs the same stages in its
// factors (factor_solve.hpp): each solve moves the factors' coefficients,
// each factor kept in the region in its own variable; BIP-S starts from a
// search of the factors (factor_start.hpp); the consistency shift, the
// corrected estimate and the correction's Jacobian are in the factors
// (consistency_shift.hpp); x_L is not a candidate (the module's bip_mm moves
// the expanded coefficients freely), as with held parameters; and the
// pretest's cut is 3 times the tau scale of the ordinary residuals of x_O
// (robust_road.cpp, count_outliers).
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
// Bounding constant of the efficient BIP-MM fit (the module's BIP-MM bound).
constexpr double k_efficient_bip_bound = 1.0;
// Above the clean bound and at most this share of n beyond 3 sigma_S, the
// series counts as lightly contaminated.
constexpr double k_few_outliers_share = 0.03;
// The efficient MM fit replaces a BIP fit of the road when its mean loss is
// below this share of the BIP fits' (robust_road.cpp, step 7).
constexpr double k_innovation_outlier_margin = 0.95;
// A contaminated series whose large residuals have a median beyond this many
// sigma_S has gross outliers, which the efficient BIP-MM fit rejects whole;
// so has a series with an MA part that the count calls clean but whose
// largest residual is beyond it (robust_road.cpp, step 4).
constexpr double k_gross_outlier_size = 5.0;
// Residuals beyond this many sigma_S count as outliers in the pretest.
constexpr double k_outlier_cut = 3.0;
// P(|Z| > 3) for a standard normal Z, rounded.
constexpr double k_gauss_tail = 0.0027;

// The road from way.start (the robust start). Throws std::invalid_argument
// for q > 99 (the BIP recursion's limit) before any work. Every solve
// appends its summary to way.summaries: the road's own, the simulated one of
// the consistency shift and x_L's four.
estimate_outcome robust_road_along(const arma_model& model, const road& way);

// Whether the road's fits on this thread make the standard errors of the
// tightly bounded fit (the correction's Jacobian and the bootstrap of
// bounded_bip_bootstrap.hpp: about 2 (p + q) solves on 10,000 values and 100
// of the series' length). fit_many's workers turn it off: their table
// reports no standard errors, and the two made a contaminated series' fit
// some 20 times slower. The estimates do not depend on it.
bool& road_standard_errors_on_this_thread();

// The pretest's bound: a series of length n with at most this many residuals
// beyond 3 sigma_S counts as clean.
double clean_outlier_bound(int n);

}  // namespace quorvex
