// Regression with ARMA errors: y_t = x_t' beta + u_t, with u an ARIMA(p, d, q)
// process whose mean (the mean of its d-th differences, a drift, when d > 0)
// is the coefficient of the constant, fitted by any of the package's methods.
//
// The regression coefficients are estimated together with the ARMA part by
// alternating two exact minimisations of one criterion until neither moves:
//   - the ARMA part (phi, theta, mu) by the fitting road on the series less
//     its regression, u = y - X beta (fit_arma);
//   - (mu, beta) given (phi, theta): for mle the generalised least squares of
//     the exact Gaussian likelihood, a linear regression of the Kalman
//     filter's standardised innovations of y on those of the regressors (the
//     innovations are linear in the data at fixed phi, theta); for ols the
//     same with the conditional residuals; for the robust methods the
//     M-regression of the conditional residuals with the bounded loss rho_opt
//     at the fit's robust scale (iteratively reweighted least squares from a
//     least absolute deviations start), on the series with the readings the
//     ARMA fit flags replaced by their cleaned values, so that a reading the
//     fit rejects barely moves beta.
// The classical steps maximise the method's own likelihood in (mu, beta); the
// robust step is an M-step beside the method's own ARMA criterion.
// Asymptotically the information of beta is orthogonal to that of
// (phi, theta), so a few rounds suffice.
#pragma once

#include <Eigen/Core>
#include <quorvex/fitting.hpp>
#include <quorvex/records.hpp>
#include <string>

namespace quorvex {

struct regression_fit_report {
  // The ARMA fit of the series less its regression at the final beta; its
  // fitted and cleaned series are in the levels of y (the regression added
  // back), its covariance that of (phi, theta, mu, beta), num_params, aic and
  // bic count beta too.
  fit_report arma;
  vector beta;        // one per column of the regressors, in their order
  vector beta_start;  // where the alternation started (least squares, or LAD)
  int rounds = 0;     // alternations run
};

// Fits y_t = x_t' beta + u_t with u ARIMA(p, settings.d, q). x has one row per
// observation and holds the regressors in the levels, without a constant
// column (the mean mu of the ARMA part is the constant; with d > 0 a column
// that is a polynomial of degree below d + 1 in time is eliminated by the
// differences and refused). Throws std::invalid_argument for regressors of
// the wrong shape, non-finite or collinear ones.
regression_fit_report fit_regression_arma(const vector& y, const Eigen::MatrixXd& x, int p, int q,
                                          const fit_settings& settings);

}  // namespace quorvex
