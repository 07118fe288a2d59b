// The criterion of a fitting stage at given parameters, by the stage's name:
// what the package evaluates to check a fit from outside the solver. The
// criteria themselves, and their solver forms, are those of the fitting road
// (one type per criterion, src/criteria).
#pragma once

#include <quorvex/records.hpp>
#include <string>

namespace quorvex {

// Whether the stage named `stage` (a fit report's stage: "ols", "mle", "s",
// "bs", "mm", "bmm" or the filtered tau stage) minimises its criterion at a
// fixed scale (mm, bmm). Throws std::invalid_argument for a name that is no
// stage.
bool stage_has_fixed_scale(const std::string& stage);

// The criterion c of the stage named `stage` at params, in the caller's units,
// as the fitting road minimises it, of a series y for the orders (p, q),
// without a model record where the stage does not need one: mle's exact
// likelihood is affine-equivariant with c(a y + b) = c(y) + 2 n log a, so its
// value in the caller's units is that of the filter run on y itself, to
// rounding, and no median, M-scale or standardised copy is made. Other
// stages build the model (check_model's errors) and go through the fitting
// road's stage criterion. fixed_scale is the scale of mm and bmm (ignored
// otherwise).
double series_criterion(const vector& y, int p, int q, const std::string& stage, double fixed_scale,
                        const arma_params& params);

}  // namespace quorvex
