#include "estimators/frame.hpp"

#include <cmath>
#include <vector>

#include "solve/ceres_minimiser.hpp"

namespace quorvex {

ceres::Solver::Options solver_options() {
  ceres::Solver::Options options;
  options.minimizer_type = ceres::LINE_SEARCH;
  return options;
}

namespace detail {

arma_fit solve_prepared(const arma_model& model, const arma_fit& start, const arma_params& from,
                        const unit_change& units,
                        std::unique_ptr<ceres::DynamicCostFunction> solver_cost,
                        const std::function<double(const arma_params&)>& final_criterion,
                        const solve_settings& how) {
  ensure_logging();
  const std::vector<double>* held = how.held;

  // The solver changes this working copy in place, in standard units.
  arma_params work = to_standard(from, units);
  const bool holds = held != nullptr && !held->empty();
  const auto is_held = [&](int i) {
    return holds && !std::isnan((*held)[static_cast<std::size_t>(i)]);
  };
  std::vector<int> held_phi, held_theta;
  for (int j = 0; j < model.p; ++j) {
    if (is_held(j)) work.phi[j] = (*held)[static_cast<std::size_t>(j)], held_phi.push_back(j);
  }
  for (int j = 0; j < model.q; ++j) {
    if (is_held(model.p + j)) {
      work.theta[j] = (*held)[static_cast<std::size_t>(model.p + j)];
      held_theta.push_back(j);
    }
  }
  const bool held_mu = is_held(model.p + model.q);
  if (held_mu) work.mu = units.to_standard((*held)[static_cast<std::size_t>(model.p + model.q)]);
  const bool nothing_free = static_cast<int>(held_phi.size()) == model.p &&
                            static_cast<int>(held_theta.size()) == model.q && held_mu;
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

  solve_summary summary;
  std::string report = "every parameter held";
  if (!nothing_free) {
    ceres::Problem problem;
    problem.AddResidualBlock(solver_cost.release(), nullptr, blocks[0], blocks[1], blocks[2]);
    // A held coefficient stays where it is: a whole block held is constant,
    // part of one moves on the subset of its free coordinates.
    const auto hold = [&problem](double* block, int size, const std::vector<int>& indices) {
      if (indices.empty() || size == 0) return;
      if (static_cast<int>(indices.size()) == size) {
        problem.SetParameterBlockConstant(block);
      } else {
        problem.SetManifold(block, new ceres::SubsetManifold(size, indices));
      }
    };
    hold(blocks[0], model.p, held_phi);
    hold(blocks[1], model.q, held_theta);
    if (held_mu) problem.SetParameterBlockConstant(blocks[2]);
    const std::vector<ceres_minimiser::block> layout = {
        {blocks[0], model.p}, {blocks[1], model.q}, {blocks[2], 1}};
    ceres_minimiser solver(problem, layout, how.options);
    vector x = values_of(layout);
    summary = solver.minimise(x, how.stop);
    report = solver.full_report();
  }
  arma_params estimate =
      from_standard(arma_params(work.phi.head(model.p), work.theta.head(model.q), work.mu), units);
  // Held values exactly as given (the solve held them in standard units).
  if (held_mu) estimate.mu = (*held)[static_cast<std::size_t>(model.p + model.q)];
  const double final_cost = final_criterion(estimate);
  return solved_fit(model, start, std::move(estimate), final_cost,
                    nothing_free ? nullptr : &summary, report, how);
}

arma_fit solved_fit(const arma_model& model, const arma_fit& start, arma_params estimate,
                    double final_cost, const solve_summary* summary, const std::string& report,
                    const solve_settings& how) {
  // A solve with nothing free ends where it starts: converged, in no step.
  const solve_summary ended =
      summary != nullptr ? *summary
                         : solve_summary{solve_status::converged, 0, 1, final_cost, report};
  arma_fit fit(model, std::move(estimate),
               estimation_result(how.method, ended.converged(), final_cost, report), start.params,
               start.result);
  if (how.summary_out != nullptr) *how.summary_out = ended;
  return fit;
}

}  // namespace detail

}  // namespace quorvex
