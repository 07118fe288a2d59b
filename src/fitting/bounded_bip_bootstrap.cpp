#include "fitting/bounded_bip_bootstrap.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <quorvex/simulate.hpp>
#include <random>
#include <vector>

#include "estimators/frame.hpp"
#include "fitting/robust_criteria.hpp"
#include "fitting/worker_threads.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {
namespace {

// psi_opt is zero beyond 3 (kernels/losses.hpp).
constexpr double k_psi_opt_rejection = 3.0;

}  // namespace

Eigen::MatrixXd bounded_bip_bootstrap(const arma_model& model, const arma_params& x_b,
                                      const arma_params& x_r, double sigma, double bound,
                                      const ceres::Solver::Options& options) {
  const int p = model.p, q = model.q, k = p + q + 1, n = model.n;
  if (has_missing(model.y.data(), n) || !(sigma > 0.0) || !std::isfinite(sigma)) {
    return Eigen::MatrixXd();
  }
  // The BIP residuals of the data at x_B, centred on their median.
  const std::unique_ptr<criterion> of = specified_bmm_criterion(model, sigma, bound);
  vector a(n);
  if (!of->residuals(x_b.phi.data(), x_b.theta.data(), x_b.mu, a.data())) return Eigen::MatrixXd();
  std::vector<double> pool(a.data() + model.r, a.data() + n);
  if (pool.size() < 2 || !a.allFinite()) return Eigen::MatrixXd();
  std::vector<double> scratch = pool;
  const double centre = median_in_place(scratch.begin(), scratch.end());
  // In scale units, and only those the loss accepts (|a / sigma| <= 3, where
  // psi_opt is not zero): the law of the innovations the fit treats as
  // genuine.
  std::vector<double> accepted;
  for (double v : pool) {
    const double u = (v - centre) / sigma;
    if (std::abs(u) <= k_psi_opt_rejection) accepted.push_back(u);
  }
  pool.swap(accepted);
  if (pool.size() < 2) return Eigen::MatrixXd();

  // The replicates' solves run without the caller's stop callback (which may
  // reach back into the caller's thread); the calling thread's poll stops
  // its own solves, and a flag the others between replicates.
  ceres::Solver::Options quiet = options;
  // A replicate's end is needed to a small share of the spread, not to the
  // fit's own tolerance.
  quiet.function_tolerance = std::max(options.function_tolerance, k_bootstrap_tolerance);
  Eigen::MatrixXd estimates = Eigen::MatrixXd::Constant(k_bootstrap_replicates, k,
                                                        std::numeric_limits<double>::quiet_NaN());
  const auto replicate = [&](int b) {
    std::mt19937_64 draw(static_cast<std::uint64_t>(k_bootstrap_seed) +
                         static_cast<std::uint64_t>(b));
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    vector e(n);
    for (int t = 0; t < n; ++t) e[t] = pool[pick(draw)];
    vector z = simulate(x_r.phi, x_r.theta, 0.0, n, e, k_bootstrap_burn_in, k_bootstrap_seed + b);
    z = (z * sigma).array() + x_r.mu;
    const arma_model series(z, p, q);
    const arma_fit from(series, x_b, estimation_result(estimation_method::bmm, true, 0.0, ""));
    const arma_fit fit = solve_from(
        series, from,
        [sigma, bound](const arma_model& m, double unit) {
          return std::make_unique<robust::admissible_functor>(
              specified_bmm_criterion(m, sigma / unit, bound));
        },
        estimation_method::bmm, quiet, stop_callback());
    estimates.row(b) << fit.params.phi.transpose(), fit.params.theta.transpose(), fit.params.mu;
  };
  run_on_workers(k_bootstrap_replicates, replicate);

  std::vector<Eigen::Index> finite;
  for (Eigen::Index b = 0; b < estimates.rows(); ++b) {
    if (estimates.row(b).allFinite()) finite.push_back(b);
  }
  if (2 * static_cast<int>(finite.size()) < k_bootstrap_replicates) return Eigen::MatrixXd();
  Eigen::MatrixXd kept(finite.size(), k);
  for (std::size_t i = 0; i < finite.size(); ++i) kept.row(i) = estimates.row(finite[i]);
  const Eigen::RowVectorXd mean = kept.colwise().mean();
  kept.rowwise() -= mean;
  return kept.transpose() * kept / static_cast<double>(kept.rows() - 1);
}

}  // namespace quorvex
