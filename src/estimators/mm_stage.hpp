// The second, refining stage of the MM-type estimators: minimise a criterion
// from the parameters of an earlier fit (the S fit for mm; inside the BIP-MM
// estimator, the S fit again, at a scale that estimator chooses).
#pragma once

#include <quorvex/records.hpp>
#include <utility>

#include "estimators/frame.hpp"

namespace quorvex {

// Solves from start.params with the functors that make(m, unit) builds (see
// solve_from). The fit reports the method mm whatever the functor, its
// final_cost is the criterion at the solution on the caller's model, and its
// initial values are a copy of start's params and result.
template <typename MakeFunctor>
arma_fit mm_stage(const arma_model& model, const arma_fit& start, MakeFunctor&& make,
                  const ceres::Solver::Options& options, const stop_callback& stop,
                  solve_summary* summary_out = nullptr,
                  const standardised_problem* standard = nullptr) {
  return solve_from(model, start, start.params, std::forward<MakeFunctor>(make),
                    estimation_method::mm, options, stop, criterion_form::as_is, summary_out,
                    standard);
}

}  // namespace quorvex
