// The covariance of the robust road's tightly bounded BIP-MM fit x_B (before
// its consistency shift, robust_road.hpp stage 5b) by a residual bootstrap
// from the robust fit.
//
// Why no closed form. With the recursion bounded by eta_cb, cb = 0.65, every
// innovation beyond 1.95 scale units (about one in twenty of a Gaussian
// series) is not fed back, and whether it is changes every residual after
// it; where a residual nears that edge the derivatives of the later
// residuals run through a chain of such steps. The criterion is rough on the
// scale of the estimate's error and its curvature at a point is heavy-tailed
// (on simulated AR(1) series of 100,000 the curvature in phi at the limit
// point ranged from -0.7 to 2.8 per observation between seeds). At the
// minimum, which sits in a dip of that roughness, the data's curvature is far
// above that of the expected criterion: the sandwich of the M-estimator on
// the BIP residuals (inference.hpp), with or without a long-run (Newey-West)
// middle matrix, gave standard errors of half the Monte Carlo spread on clean
// AR(1) series of 700 with the scale known (0.026 against 0.053 for phi, 0.055
// against 0.128 for mu).
//
// How. The BIP residuals a_t (t >= r) of the data at x_B, centred on their
// median, those within 3 scale units (where psi_opt is not zero: the ones the
// fit treats as genuine innovations), are the innovations' empirical law:
// they carry the data's heavy tails but not its outliers. (With the rejected
// ones kept, each outlier came back as a large innovation outlier and the
// standard errors were 1.2 to 2 times the Monte Carlo spread; with Gaussian
// draws in their place, 0.7 to 0.9 times it under t(3) innovations.) Each of
// k_bootstrap_replicates series of the data's length is the ARMA at the robust
// fit x_R = x_B - b driven by n draws with replacement from them (after a
// Gaussian burn-in at the same scale), and the same bounded BIP-MM criterion at
// the fit's scale sigma_S, bound cb, is minimised on it from x_B. The
// covariance of x_B is the sample covariance of the replicates' (phi, theta, mu),
// each replicate centred on the replicates' mean. The scale is held at
// sigma_S, so its own spread is not in the replicates: the spread of x_B on
// clean AR(1) series of 700 at the known scale (0.053 for phi) was that of
// the robust road's x_B, scale estimated, under 5 % of outliers (0.053). With
// 100 replicates a standard error carries a bootstrap noise of about 7 %.
// Every replicate has its own fixed seed, so the result does not depend on
// the number of threads.
//
// Cost: k_bootstrap_replicates solves of the series' length, on the worker
// threads of worker_threads.hpp. Why not shorter replicates for a long
// series, their covariance scaled as 1/n: tried with replicates of at most
// 2,000 values (5 % of 8-sd outliers, 60 series each), the standard errors
// at n = 10,000 came out 8 to 16 % below the full-length ones (se over the
// Monte Carlo spread for phi 0.93 against 1.01 on AR(1), 0.73 / 0.82 / 1.00
// against 0.82 / 0.95 / 1.19 on ARMA(1,1); coverage of phi 0.82 and 0.83
// against 0.87 and 0.92): the spread of the bounded fit does not yet fall
// as 1/n between 2,000 and 10,000 values, so every replicate keeps the
// series' length.
#pragma once

#include <ceres/ceres.h>

#include <quorvex/records.hpp>

#include "fitting/worker_threads.hpp"

namespace quorvex {

constexpr int k_bootstrap_replicates = 100;
constexpr int k_bootstrap_seed = 20270102;
constexpr int k_bootstrap_burn_in = 200;
// The replicates' relative function tolerance (at least the fit's own): a
// change of 1e-7 in sum rho near the minimum is a change of the order of
// 1e-3 / sqrt(n) in the estimates, a thousandth of their spread.
constexpr double k_bootstrap_tolerance = 1e-7;

// The (p + q + 1) x (p + q + 1) covariance of x_B in the caller's units, or an
// empty matrix when fewer than half of the replicates end with finite
// estimates or the series has gaps (the empirical law of the residuals is
// then not the innovations'). x_r must be admissible.
Eigen::MatrixXd bounded_bip_bootstrap(const arma_model& model, const arma_params& x_b,
                                      const arma_params& x_r, double sigma, double bound,
                                      const ceres::Solver::Options& options);

}  // namespace quorvex
