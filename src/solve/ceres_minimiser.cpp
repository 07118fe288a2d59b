#include "solve/ceres_minimiser.hpp"

#include <glog/logging.h>

#include <cmath>
#include <mutex>
#include <quorvex/interruption.hpp>
#include <utility>

namespace quorvex {

namespace {

std::once_flag logging_once;

// The stop callback and the fit's work limit, asked by Ceres after every
// iteration. A stop aborts the solve (USER_FAILURE: "interrupted"); the work
// limit ends it as its iteration limit would (USER_SUCCESS: "iteration
// limit").
class stop_between_iterations : public ceres::IterationCallback {
 public:
  explicit stop_between_iterations(const stop_callback& stop) : stop_(stop) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
    if (stop_()) return ceres::SOLVER_ABORT;
    if (work_limit_reached()) return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
    return ceres::SOLVER_CONTINUE;
  }

 private:
  const stop_callback& stop_;
};

}  // namespace

ceres_minimiser::ceres_minimiser(ceres::Problem& problem, std::vector<block> blocks,
                                 const ceres::Solver::Options& options)
    : problem_(problem), blocks_(std::move(blocks)), options_(options) {}

vector values_of(const std::vector<ceres_minimiser::block>& blocks) {
  int size = 0;
  for (const ceres_minimiser::block& b : blocks) size += b.size;
  vector x(size);
  int at = 0;
  for (const ceres_minimiser::block& b : blocks) {
    for (int i = 0; i < b.size; ++i) x[at + i] = b.data[i];
    at += b.size;
  }
  return x;
}

solve_summary ceres_minimiser::minimise(vector& x, const stop_callback& stop) {
  ensure_logging();
  int at = 0;
  for (const block& b : blocks_) {
    for (int i = 0; i < b.size; ++i) b.data[i] = x[at + i];
    at += b.size;
  }
  last_ = ceres::Solver::Summary();
  if (stop) {
    stop_between_iterations callback(stop);
    ceres::Solver::Options options = options_;
    options.callbacks.push_back(&callback);
    ceres::Solve(options, &problem_, &last_);
  } else {
    ceres::Solve(options_, &problem_, &last_);
  }
  x = values_of(blocks_);
  return summary_of(last_);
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

solve_summary summary_of(const ceres::Solver::Summary& summary) {
  solve_summary out;
  switch (summary.termination_type) {
    case ceres::CONVERGENCE:
      out.status = solve_status::converged;
      break;
    case ceres::NO_CONVERGENCE:
    case ceres::USER_SUCCESS:
      out.status = solve_status::iteration_limit;
      break;
    case ceres::USER_FAILURE:
      out.status = solve_status::interrupted;
      break;
    default:
      out.status = std::isfinite(summary.final_cost) ? solve_status::line_search_failure
                                                     : solve_status::non_finite_criterion;
      break;
  }
  out.iterations = static_cast<int>(summary.iterations.size());
  out.evaluations = summary.num_residual_evaluations;
  out.final_value = summary.final_cost;
  out.report = summary.message;
  return out;
}

}  // namespace quorvex
