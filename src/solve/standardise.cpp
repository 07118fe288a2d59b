/*
 * Chooses a location and a positive scale for a model, rewrites its series in those units and
 * carries parameter sets across, so the same unit_change has to serve both directions of a solve.
 */
#include "solve/standardise.hpp"

#include <cmath>

namespace quorvex {

unit_change standardising_units(const arma_model& model) {
  unit_change units;
  units.location = std::isfinite(model.mu) ? model.mu : 0.0;
  if (std::isfinite(model.sigma) && model.sigma > 0.0) {
    units.scale = model.sigma;
    return units;
  }
  // Gaps and infinities enter neither sum nor count: deviations 0, 0, 0, 6 and one NaN give 6 / 4
  // = 1.5.
  double sum = 0.0;
  long count = 0;
  for (int t = 0; t < model.n; ++t) {
    const double deviation = std::abs(model.y[t] - units.location);
    if (std::isfinite(deviation)) {
      sum += deviation;
      ++count;
    }
  }
  const double mean_deviation = count > 0 ? sum / static_cast<double>(count) : 0.0;
  // A sum that overflows to infinity also ends at 1, so the divisions by scale stay finite for
  // finite values.
  units.scale = std::isfinite(mean_deviation) && mean_deviation > 0.0 ? mean_deviation : 1.0;
  return units;
}

arma_model standardised(const arma_model& model, const unit_change& units) {
  arma_model out = model;
  out.y = (model.y.head(model.n).array() - units.location) / units.scale;
  out.mu = units.to_standard(model.mu);
  out.sigma = model.sigma / units.scale;
  return out;
}

arma_params to_standard(const arma_params& params, const unit_change& units) {
  return arma_params(params.phi, params.theta, units.to_standard(params.mu));
}

arma_params from_standard(const arma_params& params, const unit_change& units) {
  return arma_params(params.phi, params.theta, units.from_standard(params.mu));
}

}  // namespace quorvex
