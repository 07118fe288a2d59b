// The regression coefficients of w_t = z_t' gamma + u_t given the ARMA part
// (phi, theta) of u: one step of the regression with ARMA errors
// (quorvex/regression_fitting.hpp).
//
// At fixed (phi, theta) every residual recursion of the package that is
// linear in the data -- the exact Kalman filter's standardised innovations
// e_t = v_t / sqrt(F_t) and the conditional residuals -- maps u = w - Z gamma
// to e(w) - E gamma, E the recursion run on each column of Z with mean zero
// (the column of ones gives the mean's own term). So
//   gaussian  the exact likelihood at fixed (phi, theta) is maximal at the
//             least-squares gamma of e(w) on E (generalised least squares;
//             sum log F_t does not depend on gamma), with covariance
//             sigma^2 (E'E)^{-1};
//   robust    sum_t rho_opt((e_t(w) - E_t gamma) / s) at a fixed scale s is an
//             M-regression, solved by iteratively reweighted least squares
//             (weights psi(u) / u), with the sandwich covariance
//             s^2 mean(psi^2) / mean(psi')^2 (E'E)^{-1} over the rows the loss
//             does not reject.
// Missing values of w (NaN) are skipped by the Kalman filter; the columns are
// filtered with the same gaps so that their innovations line up.
#pragma once

#include <Eigen/Core>
#include <quorvex/records.hpp>

namespace quorvex {

struct regression_step {
  bool ok = false;  // false: the filter or the regression failed (a singular design)
  vector gamma;
  Eigen::MatrixXd covariance;
};

// Which residual recursion carries the regression.
enum class regression_recursion { kalman, conditional };

// The residuals of w and of each column of z (mean zero) at (phi, theta):
// out.col(0) for w, out.col(1 + j) for z.col(j). Rows the recursion does not
// define (the conditional pre-sample, a missing value) are zero. False where
// the Kalman filter has no stationary start.
bool whitened_columns(const vector& w, const Eigen::MatrixXd& z, const vector& phi,
                      const vector& theta, regression_recursion recursion, Eigen::MatrixXd& out);

// Least squares of e(w) on E; sigma^2, the innovation variance, is the mean
// square of its residuals over the rows the recursion defines (for the
// Kalman filter the concentrated maximum-likelihood estimate).
regression_step gaussian_regression_step(const Eigen::MatrixXd& whitened);

// The same columns for the levels y of an integrated model with missing
// values (NaN), for gaussian_regression_step: the standardised innovations
// v_t / sqrt(F_t) of the exact Kalman filter of the levels
// (kernels/integrated_kalman_filter.hpp, integration coefficients c) at
// (phi, theta) and mean zero, of y (out.col(0)), of the levels of a unit
// drift (delta(B) L_t = 1, when `constant`; the differences' constant) and of
// each regressor in its levels, every column with the gaps of y. That filter
// is linear in the data, so its likelihood at fixed (phi, theta) is maximal at
// their least-squares coefficients. Rows of a gap or of a diffuse step are
// zero. False where the AR part is not stationary.
bool levels_whitened_columns(const vector& y, const Eigen::MatrixXd& x, bool constant,
                             const vector& phi, const vector& theta, const vector& c,
                             Eigen::MatrixXd& out);

// The M-regression of e(w) on E with rho_opt at scale s, from gamma_start.
regression_step robust_regression_step(const Eigen::MatrixXd& whitened, double scale,
                                       const vector& gamma_start);

// Least absolute deviations of w on z (the observed rows), by reweighted
// least squares: a start for the robust step that a few wild readings do not
// move far.
vector least_absolute_deviations(const vector& w, const Eigen::MatrixXd& z);

}  // namespace quorvex
