// BIP-MM estimator. Two robust fits on the ordinary residuals (S, then its MM
// refinement) and two on the BIP residuals (BIP-S from the Hannan-Rissanen
// start, then its BIP-MM refinement); both refinements use rho_opt at the same
// scale, the smaller of the S and BIP-S scales, and the better of the two is
// returned.
//
// The ordinary recursion feeds every residual back into the following ones, so
// a patch of additive outliers in a series with an MA part spoils many
// residuals after it and can drag the S and MM fits; the BIP recursion feeds
// back only a bounded copy, so the BIP fits see each outlier once.
//
// Selection. The MM final cost is a mean over n - p; the BIP-MM final cost is
// a plain sum over all n residuals. They are compared on the same footing, the
// BIP-MM sum divided by n - p against the MM cost: if the BIP-MM value is
// strictly greater the MM fit is returned, otherwise (equal, or NaN on either
// side) the BIP-MM fit. Each fit keeps its own final_cost as stored.
#include <cmath>
#include <memory>
#include <quorvex/estimators.hpp>
#include <stdexcept>
#include <string>

#include "estimators/bip_mm_stages.hpp"
#include "estimators/bip_objectives.hpp"
#include "estimators/criterion_functor.hpp"
#include "estimators/frame.hpp"
#include "estimators/mm_cost.hpp"
#include "estimators/mm_stage.hpp"
#include "estimators/param_blocks.hpp"
#include "kernels/jet.hpp"
#include "kernels/workspace.hpp"
#include "records/model_checks.hpp"

namespace quorvex {
namespace estimators {

// BIP-S stage: the M-scale of the BIP residuals run at sigma_b (the bs
// criterion of criteria/ at the specified precision).
class bip_s_functor : public criterion_cost {
 public:
  explicit bip_s_functor(const arma_model& model) : criterion_cost(specified_bs_criterion(model)) {}
};

namespace bmm {

// BIP-MM stage: the sum of rho_opt of the BIP residuals at a fixed scale, the
// recursion at that scale (the bmm criterion of criteria/ at the specified
// precision, bound 1).
class cost : public criterion_cost {
 public:
  cost(const arma_model& model, double scale)
      : criterion_cost(specified_bmm_criterion(model, scale, 1.0)) {}
};

}  // namespace bmm
}  // namespace estimators

void check_bip_order(const arma_model& model) {
  if (model.q > k_bip_max_q) {
    throw std::invalid_argument("bip_mm supports MA orders up to " + std::to_string(k_bip_max_q) +
                                ", but q = " + std::to_string(model.q) + ".");
  }
}

namespace {

// The stages of bip_mm_plan as the module solves them (Ceres, the road's
// options).
struct module_stages {
  const arma_model& model;
  const road& way;

  arma_fit s() { return s_along(model, way); }
  arma_fit bs() {
    return solve_from(
        model, way.start,
        [](const arma_model& m, double) { return std::make_unique<estimators::bip_s_functor>(m); },
        estimation_method::bs, way.options, way.stop_requested, criterion_form::as_is,
        next_summary(way), way.standard);
  }
  arma_fit mm(double scale, const arma_fit& from) {
    return mm_stage(
        model, from,
        [scale](const arma_model& m, double unit) {
          return std::make_unique<estimators::mm::cost>(m, scale / unit);
        },
        way.options, way.stop_requested, next_summary(way), way.standard);
  }
  arma_fit bmm(double scale, const arma_fit& from) {
    return solve_from(
        model, from,
        [scale](const arma_model& m, double unit) {
          return std::make_unique<estimators::bmm::cost>(m, scale / unit);
        },
        estimation_method::bmm, way.options, way.stop_requested, criterion_form::as_is,
        next_summary(way), way.standard);
  }
};

}  // namespace

bip_mm_stages bip_mm_stages_along(const arma_model& model, const road& way) {
  check_bip_order(model);
  check_model(model);
  module_stages run{model, way};
  return bip_mm_plan(run);
}

bool bip_mm_selects_mm(const arma_model& model, const arma_fit& mm_fit, const arma_fit& bmm_fit) {
  const double bmm_mean = bmm_fit.result.final_cost / static_cast<double>(model.n - model.p);
  return bmm_mean > mm_fit.result.final_cost;
}

bip_mm_stages run_bip_mm_stages(const arma_model& model) {
  check_bip_order(model);
  return bip_mm_stages_along(model, hannan_rissanen_road(model));
}

arma_fit bip_mm_along(const arma_model& model, const road& way) {
  bip_mm_stages stages = bip_mm_stages_along(model, way);
  if (bip_mm_selects_mm(model, stages.mm_fit, stages.bmm_fit)) return std::move(stages.mm_fit);
  return std::move(stages.bmm_fit);
}

arma_fit bip_mm(const arma_model& model) {
  check_bip_order(model);
  return bip_mm_along(model, hannan_rissanen_road(model));
}

}  // namespace quorvex
