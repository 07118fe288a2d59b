// The four fits that bip_mm computes before it chooses, kept together so the
// choice can be checked against the stages that led to it.
#pragma once

#include <cmath>
#include <quorvex/records.hpp>
#include <utility>

#include "estimators/road.hpp"

namespace quorvex {

struct bip_mm_stages {
  arma_fit s_fit;    // S estimate (method s)
  arma_fit bs_fit;   // BIP-S estimate from the Hannan-Rissanen start (method bs)
  double sigma_min;  // fmin of the BIP-S and S scales: the scale of both refinements
  arma_fit mm_fit;   // MM refinement of the S fit at sigma_min (method mm)
  arma_fit bmm_fit;  // BIP-MM refinement of the BIP-S fit at sigma_min (method bmm)
};

// The plan of bip_mm, whichever minimiser runs its stages (the module's
// Ceres solves, or the package's converged ones): the S and BIP-S fits from
// the start, the smaller of their scales sigma_min (fmin takes the other one
// when one is NaN), then the MM refinement of the S fit and the BIP-MM
// refinement of the BIP-S fit, both at sigma_min. `run` has s(), bs(),
// mm(scale, from) and bmm(scale, from), each returning the stage's fit; they
// are called in that order, which is the order of the solves' summaries.
template <typename Stages>
bip_mm_stages bip_mm_plan(Stages& run) {
  arma_fit s_fit = run.s();
  arma_fit bs_fit = run.bs();
  const double sigma_min = std::fmin(bs_fit.result.final_cost, s_fit.result.final_cost);
  arma_fit mm_fit = run.mm(sigma_min, s_fit);
  arma_fit bmm_fit = run.bmm(sigma_min, bs_fit);
  return bip_mm_stages{std::move(s_fit), std::move(bs_fit), sigma_min, std::move(mm_fit),
                       std::move(bmm_fit)};
}

// Throws std::invalid_argument for q > 99, the BIP recursion's limit.
void check_bip_order(const arma_model& model);

// Runs the stages in order: S, Hannan-Rissanen, BIP-S, sigma_min, MM, BIP-MM.
// Throws std::invalid_argument for q > 99 or an inconsistent model, before any
// work.
bip_mm_stages run_bip_mm_stages(const arma_model& model);

// The same stages along a road: the S and BIP-S stages both start from
// way.start (the Hannan-Rissanen fit on the default road).
bip_mm_stages bip_mm_stages_along(const arma_model& model, const road& way);

// bip_mm along a road: the stages, then the choice of bip_mm_selects_mm.
arma_fit bip_mm_along(const arma_model& model, const road& way);

// True when the MM refinement is to be returned: the BIP-MM sum of losses,
// divided by n - p to put it on the footing of the MM mean, is strictly
// greater than the MM final cost. Equal values and NaN favour BIP-MM.
bool bip_mm_selects_mm(const arma_model& model, const arma_fit& mm_fit, const arma_fit& bmm_fit);

}  // namespace quorvex
