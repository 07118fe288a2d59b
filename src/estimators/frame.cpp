#include "estimators/frame.hpp"

#include <glog/logging.h>

#include <memory>

namespace quorvex {

namespace {

// Size-0 blocks still need distinct, non-null pointers; nobody reads them.
double ar_placeholder = 0.0;
double ma_placeholder = 0.0;

bool logging_initialised = false;

}  // namespace

ceres::Solver::Options solver_options() {
  ceres::Solver::Options options;
  options.minimizer_type = ceres::LINE_SEARCH;
  return options;
}

void ensure_logging() {
  if (logging_initialised) return;
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("quorvex");
  logging_initialised = true;
  FLAGS_minloglevel = 3;
  FLAGS_logtostderr = false;
}

arma_fit solve_from(const arma_model& model, const arma_fit& start,
                    ceres::DynamicCostFunction* cost, estimation_method method,
                    const ceres::Solver::Options& options) {
  std::unique_ptr<ceres::DynamicCostFunction> owned(cost);
  check_model(model);
  check_params(model, start.params.phi, start.params.theta);
  ensure_logging();

  arma_params work = start.params;
  double* blocks[3] = {model.p > 0 ? work.phi.data() : &ar_placeholder,
                       model.q > 0 ? work.theta.data() : &ma_placeholder, &work.mu};

  cost->AddParameterBlock(model.p);
  cost->AddParameterBlock(model.q);
  cost->AddParameterBlock(1);
  cost->SetNumResiduals(1);

  ceres::Problem problem;
  problem.AddResidualBlock(owned.release(), nullptr, blocks[0], blocks[1], blocks[2]);

  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  const bool converged = summary.termination_type == ceres::CONVERGENCE;

  double final_cost = 0.0;
  cost->Evaluate(blocks, &final_cost, nullptr);

  arma_params estimate(work.phi.head(model.p), work.theta.head(model.q), work.mu);
  return arma_fit(model, std::move(estimate),
                  estimation_result(method, converged, final_cost, summary.FullReport()),
                  start.params, start.result);
}

}  // namespace quorvex
