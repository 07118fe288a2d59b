/*
 * Tests whether a fit's covariance reaches too far for a linear approximation, and estimates a
 * covariance by refitting simulated series. The two functions do not call each other; both order
 * the coefficients as phi, theta, mu. The bootstrap builds its pool of scaled residuals first,
 * then lets the workers share it read-only while each replicate fills its own row of one matrix.
 * Rows that are not finite are dropped before the covariance is taken.
 */
#include "fitting/road_bootstrap.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>
#include <quorvex/simulate.hpp>
#include <random>
#include <vector>

#include "estimators/frame.hpp"
#include "estimators/param_blocks.hpp"
#include "fitting/admissible_region.hpp"
#include "fitting/robust_road.hpp"
#include "fitting/starting_point.hpp"
#include "fitting/worker_threads.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/order_statistics.hpp"

namespace quorvex {
namespace {

// psi_opt is zero beyond 3 (kernels/losses.hpp).
constexpr double k_psi_opt_rejection = 3.0;
constexpr int k_road_bootstrap_burn_in = 200;

// Turns the road's standard errors off on this thread for the life of the
// object (a replicate's road must not bootstrap again).
class without_standard_errors {
 public:
  // The flag is thread-local, so the object must be created on the thread that runs the fit.
  // Restoring the saved value, not true, keeps nested use correct.
  without_standard_errors() : saved_(road_standard_errors_on_this_thread()) {
    road_standard_errors_on_this_thread() = false;
  }
  ~without_standard_errors() { road_standard_errors_on_this_thread() = saved_; }
  without_standard_errors(const without_standard_errors&) = delete;
  without_standard_errors& operator=(const without_standard_errors&) = delete;

 private:
  bool saved_;
};

}  // namespace

bool weakly_identified(const Eigen::MatrixXd& covariance, const arma_params& x) {
  const int p = static_cast<int>(x.phi.size()), q = static_cast<int>(x.theta.size());
  const int k = p + q;
  if (k <= 0 || covariance.rows() != k + 1 || !covariance.allFinite()) return false;
  // The corner leaves out mu, the last row and column, which has no part in the admissible region.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(covariance.topLeftCorner(k, k));
  if (eigen.info() != Eigen::Success) return false;
  vector c(k);
  c << x.phi, x.theta;
  for (int i = 0; i < k; ++i) {
    // Rounding can make a zero eigenvalue slightly negative, and its square root NaN.
    const double sd = std::sqrt(std::max(eigen.eigenvalues()[i], 0.0));
    // An eigenvalue of 0.05 gives 0.224 and fires; 0.01 gives 0.1 and goes on to the test of the
    // ends.
    if (sd > k_weak_direction_sd) return true;
    for (double side : {-1.0, 1.0}) {
      // Eigenvectors have unit length, so each end lies 1.96 sd from the fit. An AR(1) at 0.9 with
      // sd 0.06 reaches 1.018, outside the region.
      const vector end = c + side * k_wald_axis * sd * eigen.eigenvectors().col(i);
      if (!admissible(end.data(), p, end.data() + p, q)) return true;
    }
  }
  return false;
}

Eigen::MatrixXd road_bootstrap(const arma_model& model, const arma_params& x, double sigma,
                               const ceres::Solver::Options& options) {
  const int p = model.p, q = model.q, k = p + q + 1, n = model.n;
  if (has_missing(model.y.data(), n) || !(sigma > 0.0) || !std::isfinite(sigma)) {
    return Eigen::MatrixXd();
  }
  const vector e = arma_residuals<double>(model, x.phi, x.theta, x.mu);
  if (!e.allFinite() || n - model.r < 2) return Eigen::MatrixXd();
  std::vector<double> pool(e.data() + model.r, e.data() + n);
  // The median reorders its input, so it works on a copy and the pool keeps its time order, which
  // the seeded draws index.
  std::vector<double> scratch = pool;
  const double centre = median_in_place(scratch.begin(), scratch.end());
  std::vector<double> accepted;
  for (double v : pool) {
    // With sigma 2 and centre 0.1, a residual of 5.1 becomes 2.5 and is kept, while 7.1 becomes
    // 3.5 and is dropped.
    const double u = (v - centre) / sigma;
    if (std::abs(u) <= k_psi_opt_rejection) accepted.push_back(u);
  }
  pool.swap(accepted);
  if (pool.size() < 2) return Eigen::MatrixXd();

  // The replicates' solves run without the caller's callbacks (which may
  // reach back into the caller's thread).
  ceres::Solver::Options quiet = options;
  quiet.callbacks.clear();
  // Starting from NaN makes a row that is never filled count as a failed replicate.
  Eigen::MatrixXd estimates = Eigen::MatrixXd::Constant(k_road_bootstrap_replicates, k,
                                                        std::numeric_limits<double>::quiet_NaN());
  const auto replicate = [&](int b) {
    const without_standard_errors off;
    // Seeding by b, not by thread, makes the draws independent of how the replicates are spread
    // over the workers.
    std::mt19937_64 draw(static_cast<std::uint64_t>(k_road_bootstrap_seed) +
                         static_cast<std::uint64_t>(b));
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    vector draws(n);
    for (int t = 0; t < n; ++t) draws[t] = pool[pick(draw)];
    vector z = simulate(x.phi, x.theta, 0.0, n, draws, k_road_bootstrap_burn_in,
                        k_road_bootstrap_seed + b);
    // The series was simulated in scale units about zero, so scale and mean are put back here, in
    // that order.
    z = (z * sigma).array() + x.mu;
    const arma_model series(z, p, q);
    const road way{starting_point(series, true, "robust"), quiet, nullptr};
    const estimate_outcome fit = robust_road_along(series, way);
    // Each replicate writes only row b, so the workers need no lock.
    estimates.row(b) << fit.fit.params.phi.transpose(), fit.fit.params.theta.transpose(),
        fit.fit.params.mu;
  };
  run_on_workers(k_road_bootstrap_replicates, replicate);

  std::vector<Eigen::Index> finite;
  for (Eigen::Index b = 0; b < estimates.rows(); ++b) {
    if (estimates.row(b).allFinite()) finite.push_back(b);
  }
  // With 100 replicates, 49 finite rows give an empty matrix and 50 are enough, which also keeps
  // the divisor below positive.
  if (2 * static_cast<int>(finite.size()) < k_road_bootstrap_replicates) return Eigen::MatrixXd();
  Eigen::MatrixXd kept(finite.size(), k);
  for (std::size_t i = 0; i < finite.size(); ++i) kept.row(i) = estimates.row(finite[i]);
  // Deviations are taken from the replicates' own mean, not from x, so a shift common to the
  // refits does not enter the covariance.
  const Eigen::RowVectorXd mean = kept.colwise().mean();
  kept.rowwise() -= mean;
  return kept.transpose() * kept / static_cast<double>(kept.rows() - 1);
}

}  // namespace quorvex
