// The criterion of a fitting stage at given parameters, by the stage's name:
// what the package evaluates to check a fit from outside the solver. The
// criteria themselves, and their solver forms, are those of the fitting road
// (src/fitting/stage_criteria.hpp).
#pragma once

#include <quorvex/records.hpp>
#include <string>

namespace quorvex {

enum class stage_kind { ols, mle, s, bs, mm, bmm, ftau };

// "ols", "mle", "s", "bs", "mm", "bmm", "ftau" (the estimation_method names of
// the stages). Throws std::invalid_argument for any other name.
stage_kind stage_from_name(const std::string& name);
// Whether the stage's criterion has a fixed scale (mm, bmm).
bool stage_has_fixed_scale(stage_kind stage);

// The criterion c of a stage at params, in the caller's units, as the fitting
// road minimises it (stage_criterion, src/fitting/stage_criteria.hpp), of a
// series y for the orders (p, q), without a model record where the stage does
// not need one: mle's exact likelihood is
// affine-equivariant with c(a y + b) = c(y) + 2 n log a, so its value in the
// caller's units is that of the filter run on y itself, to rounding, and no
// median, M-scale or standardised copy is made. Other stages build the model
// (check_model's errors) and go through stage_criterion.
double series_criterion(const vector& y, int p, int q, stage_kind stage, double fixed_scale,
                        const arma_params& params);

}  // namespace quorvex
