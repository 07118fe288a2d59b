// The covariance of the robust road's efficient fits (its clean and lightly
// contaminated branches, robust_road.hpp) when the model is weakly identified
// at the fit, by a residual bootstrap of the whole road.
//
// Why. The sandwich of the M-estimator (inference.hpp) is the covariance of
// the estimate's linear approximation about the truth. Where the information
// in (phi, theta) is nearly singular, as when AR and MA roots can nearly
// cancel, the estimates wander along a ridge of the criterion far beyond the
// range where that approximation holds: on clean ARMA(2,1) series with
// phi = (0.5, 0.2), theta = 0.4 the Monte Carlo spread of the estimates was
// 1.6 times the median sandwich standard error at n = 200 and 1.5 times at
// 700 (phi_1 from 0.06 to 1.69 between the 5th and 95th percentiles at 200),
// and the intervals covered 0.71 and 0.78 (Gaussian ML's 0.47 and 0.78). A
// local bootstrap (each replicate solved from the estimate) follows the same
// approximation. Each replicate here is fitted by the whole road from its own
// robust start, as the data were, so its estimates spread along the ridge as
// the data's estimate does: the intervals of those clean series covered 0.89
// and 0.91 (bench/honest_numbers.py, 100 series each). On series with a few
// outliers it helped less (the replicates, drawn from the accepted residuals,
// are clean, so the road fits them by its efficient MM fit: one reading of
// 100 sd, n = 200, 0.79 -> 0.89; patches 0.68 -> 0.80); with many (the
// tightly bounded branch, which keeps bounded_bip_bootstrap.hpp) a prototype
// made things worse (5 % of 8-sd outliers, n = 700: 0.62-0.67 against
// 0.78-0.83), and is not used there.
//
// When. The sandwich's own covariance of (phi, theta) says whether the
// estimate's error reaches beyond where its linear approximation can hold:
// along an eigenvector of that covariance, either the standard deviation
// sqrt(lambda) exceeds k_weak_direction_sd, or the ends of the 95 % axis,
// x +- 1.96 sqrt(lambda) v, leave the admissible region (a root near the
// unit circle, where the estimates pile up against the edge). Well-identified
// models away from the edge stay far inside (ARMA(1,1) at (0.6, 0.3): 0.12
// at n = 200, 0.06 at 700); ARMA(2,1) above reached 0.66 and 0.39 (0.12 at
// 10,000). The edge matters as much: the ARMA(2,1) fits at the far ends of
// the ridge, (1.75, -0.78, -0.99) or (0.05, 0.6, 0.9), have sharp local
// curvature (standard errors near 0.05) and never covered, and each has an
// MA root within a standard error or two of the unit circle.
//
// How. The innovations are the ordinary residuals of the fit (t >= r) in
// scale units, centred on their median, those within 3 scale units (where
// psi_opt is not zero); each of k_road_bootstrap_replicates series of the
// data's length is the ARMA at the fit driven by draws with replacement from
// them (after a Gaussian burn-in), and the road is run on it from its robust
// start without standard errors. The covariance is the sample covariance of
// the replicates' (phi, theta, mu). Each replicate has its own seed, and the
// replicates run on the worker threads (worker_threads.hpp).
//
// Cost: k_road_bootstrap_replicates fits of the series' length, only on the
// series where the rule above fires.
#pragma once

#include <ceres/ceres.h>

#include <quorvex/records.hpp>

namespace quorvex {

constexpr int k_road_bootstrap_replicates = 100;
constexpr int k_road_bootstrap_seed = 20270103;
constexpr double k_weak_direction_sd = 0.2;
constexpr double k_wald_axis = 1.96;

// The rule above for the fit x and its covariance of (phi, theta, mu) (mu
// last); false for a non-finite covariance or p + q = 0.
bool weakly_identified(const Eigen::MatrixXd& covariance, const arma_params& x);

// The (p + q + 1) x (p + q + 1) covariance of the road's fit x (at scale sigma,
// both in the caller's units) in the caller's
// units, or an empty matrix when fewer than half of the replicates end with
// finite estimates, the series has gaps or sigma is not a positive number.
Eigen::MatrixXd road_bootstrap(const arma_model& model, const arma_params& x, double sigma,
                               const ceres::Solver::Options& options);

}  // namespace quorvex
