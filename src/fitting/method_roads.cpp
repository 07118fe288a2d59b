#include "fitting/method_roads.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "estimators/bip_mm_stages.hpp"
#include "estimators/road.hpp"
#include "fitting/robust_road.hpp"

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

using road_runner = estimate_outcome (*)(const arma_model&, road&);

// Single-stage classical roads: the scale comes later from the residuals.
template <arma_fit (*Along)(const arma_model&, const road&)>
estimate_outcome classical(const arma_model& model, road& way) {
  arma_fit fit = Along(model, way);
  return {std::move(fit), k_nan, {}};
}

estimate_outcome run_s(const arma_model& model, road& way) {
  arma_fit fit = s_along(model, way);
  const double scale = fit.result.final_cost;
  return {std::move(fit), scale, {}};
}

estimate_outcome run_mm(const arma_model& model, road& way) {
  arma_fit fit = mm_along(model, way);
  // The MM stage runs at the S scale, the final cost of its start.
  const double scale = fit.initial_result ? fit.initial_result->final_cost : k_nan;
  return {std::move(fit), scale, {}};
}

estimate_outcome run_ftau(const arma_model& model, road& way) {
  arma_fit fit = ftau_along(model, way);
  return {std::move(fit), k_nan, {}};
}

estimate_outcome run_bip_mm(const arma_model& model, road& way) {
  bip_mm_stages stages = bip_mm_stages_along(model, way);
  const double scale = stages.sigma_min;
  if (bip_mm_selects_mm(model, stages.mm_fit, stages.bmm_fit)) {
    return {std::move(stages.mm_fit), scale, {}};
  }
  return {std::move(stages.bmm_fit), scale, {}};
}

// The package's robust default: the pretest road of robust_road.hpp from a
// robust start; from the Hannan-Rissanen start, the bip_mm road unchanged.
estimate_outcome run_robust(const arma_model& model, road& way) {
  if (way.start.result.method == estimation_method::hannan_rissanen) return run_bip_mm(model, way);
  return robust_road_along(model, way);
}

struct named_road {
  const char* name;
  road_runner run;
  bool robust;
};

const std::array<named_road, 7>& roads() {
  static const std::array<named_road, 7> table = {{
      {"ols", &classical<ols_along>, false},
      {"mle", &classical<mle_along>, false},
      {"s", &run_s, true},
      {"mm", &run_mm, true},
      {"ftau", &run_ftau, true},
      {"bip_mm", &run_bip_mm, true},
      // The package's recommended robust road.
      {"robust", &run_robust, true},
  }};
  return table;
}

const named_road& find_road(const std::string& method) {
  for (const named_road& entry : roads()) {
    if (method == entry.name) return entry;
  }
  std::string names;
  for (const named_road& entry : roads())
    names += std::string(names.empty() ? "" : ", ") + entry.name;
  throw std::invalid_argument("unknown method \"" + method + "\": expected one of " + names + ".");
}

}  // namespace

bool is_robust_method(const std::string& method) { return find_road(method).robust; }

void check_method_name(const std::string& method) { find_road(method); }

estimate_outcome run_method(const std::string& method, const arma_model& model,
                            const arma_fit& start, const ceres::Solver::Options& options) {
  std::vector<ceres::Solver::Summary> summaries;
  road way{start, options, &summaries};
  estimate_outcome outcome = find_road(method).run(model, way);
  outcome.summaries = std::move(summaries);
  return outcome;
}

}  // namespace quorvex
