/*
 * Builds the default road, checking the model before the Hannan-Rissanen fit reads it; no
 * summaries are collected.
 */
#include "estimators/road.hpp"

#include <quorvex/estimators.hpp>

#include "estimators/frame.hpp"
#include "records/model_checks.hpp"

namespace quorvex {

road hannan_rissanen_road(const arma_model& model) {
  check_model(model);
  return road{hannan_rissanen(model), solver_options(), nullptr};
}

}  // namespace quorvex
