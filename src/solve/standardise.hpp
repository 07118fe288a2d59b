// The change of units under which every estimator solves: the standardised
// series is (y_t - location) / scale. Every criterion of the library is
// affine-equivariant, so phi and theta are the same in both units and only
// mu (a level) moves: mu = location + scale * mu_standard.
#pragma once

#include <quorvex/records.hpp>

namespace quorvex {

struct unit_change {
  double location = 0.0;
  double scale = 1.0;

  double to_standard(double level) const { return (level - location) / scale; }
  double from_standard(double level) const { return location + scale * level; }
};

// Location: the model's median mu. Scale: the model's M-scale sigma. Where
// sigma is zero or not finite (a series with more than half of its values
// equal, or non-finite data), the mean absolute deviation from the location
// over the finite values among the first n stands in, and 1 where that is
// zero too; a non-finite mu gives location 0. Reads only the first n values.
unit_change standardising_units(const arma_model& model);

// A copy of the model whose y holds the first n values in standard units;
// its mu and sigma are the model's in those units, every other field as is.
arma_model standardised(const arma_model& model, const unit_change& units);

// A model's standardised copy with its change of units: the problem every
// solve of one fit works on, made once per fit.
struct standardised_problem {
  unit_change units;
  arma_model model;  // in standard units
};
inline standardised_problem standardised_problem_of(const arma_model& model) {
  const unit_change units = standardising_units(model);
  return {units, standardised(model, units)};
}

// The parameters in standard units, and back.
arma_params to_standard(const arma_params& params, const unit_change& units);
arma_params from_standard(const arma_params& params, const unit_change& units);

}  // namespace quorvex
