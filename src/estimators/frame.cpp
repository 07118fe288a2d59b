#include "estimators/frame.hpp"

#include <glog/logging.h>

#include <mutex>

#include "solve/ceres_summary.hpp"

namespace quorvex {

namespace {

std::once_flag logging_once;

}  // namespace

ceres::Solver::Options solver_options() {
  ceres::Solver::Options options;
  options.minimizer_type = ceres::LINE_SEARCH;
  return options;
}

// Fits run on several threads at once (batch fitting), so the set-up runs
// exactly once, and every other caller waits until it is complete.
void ensure_logging() {
  std::call_once(logging_once, [] {
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("quorvex");
    FLAGS_minloglevel = 3;
    FLAGS_logtostderr = false;
  });
}

namespace detail {

arma_fit solve_prepared(const arma_model& model, const arma_fit& start, const arma_params& from,
                        const unit_change& units,
                        std::unique_ptr<ceres::DynamicCostFunction> solver_cost,
                        const std::function<double(const arma_params&)>& final_criterion,
                        estimation_method method, const ceres::Solver::Options& options,
                        solve_summary* summary_out) {
  ensure_logging();

  // The solver changes this working copy in place, in standard units.
  arma_params work = to_standard(from, units);
  // Size-0 blocks still need distinct, non-null pointers; nobody reads them.
  // They belong to this solve, so that solves on several threads at once share
  // no storage at all.
  double placeholders[2] = {0.0, 0.0};
  double* blocks[3] = {model.p > 0 ? work.phi.data() : &placeholders[0],
                       model.q > 0 ? work.theta.data() : &placeholders[1], &work.mu};

  solver_cost->AddParameterBlock(model.p);
  solver_cost->AddParameterBlock(model.q);
  solver_cost->AddParameterBlock(1);
  solver_cost->SetNumResiduals(1);

  ceres::Solver::Summary summary;
  {
    ceres::Problem problem;
    problem.AddResidualBlock(solver_cost.release(), nullptr, blocks[0], blocks[1], blocks[2]);
    ceres::Solve(options, &problem, &summary);
  }
  const bool converged = summary.termination_type == ceres::CONVERGENCE;

  arma_params estimate =
      from_standard(arma_params(work.phi.head(model.p), work.theta.head(model.q), work.mu), units);
  const double final_cost = final_criterion(estimate);
  arma_fit fit(model, std::move(estimate),
               estimation_result(method, converged, final_cost, summary.FullReport()), start.params,
               start.result);
  if (summary_out != nullptr) *summary_out = summary_of(summary);
  return fit;
}

}  // namespace detail

}  // namespace quorvex
