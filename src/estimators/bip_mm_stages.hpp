// The four fits that bip_mm computes before it chooses, kept together so the
// choice can be checked against the stages that led to it.
#pragma once

#include <quorvex/records.hpp>

#include "estimators/road.hpp"

namespace quorvex {

struct bip_mm_stages {
  arma_fit s_fit;    // S estimate (method s)
  arma_fit bs_fit;   // BIP-S estimate from the Hannan-Rissanen start (method bs)
  double sigma_min;  // fmin of the BIP-S and S scales: the scale of both refinements
  arma_fit mm_fit;   // MM refinement of the S fit at sigma_min (method mm)
  arma_fit bmm_fit;  // BIP-MM refinement of the BIP-S fit at sigma_min (method bmm)
};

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
