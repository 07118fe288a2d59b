// The fitting road of the quorvex package: one call that fits an ARMA(p, q)
// model to a series with any estimator, solves to the optimum, and returns
// everything a user reads after a fit (estimates, scale, residuals, outlier
// scores, the cleaned series, the state for forecasts, the covariance of the
// estimates), in the units of the series.
//
// The estimators' criteria are those of estimators.hpp; what differs from the
// estimator functions there is the road around them: where the solve starts,
// how it stops, the region the estimates are kept in, and the outputs.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <memory>
#include <optional>
#include <quorvex/records.hpp>
#include <string>
#include <vector>

namespace quorvex {

// The default flag threshold on |score|. The scores of a robust fit are
// standardised by an estimated robust scale and by a filter's bounded
// prediction, and their tails are a little heavier than the normal's: on
// clean Gaussian series of 200 (AR(1), MA(1), ARMA(1, 1), ARMA(2, 1)) a
// threshold of 3 flagged 0.40 to 0.55 per 100 observations under the robust
// road (0.27 for exactly normal scores), 3.3 flags 0.17 to 0.24, below the
// 0.3 per 100 a user can expect of a clean series.
constexpr double k_default_outlier_threshold = 3.3;

// The seasonal part of a seasonal ARIMA(p, d, q)(P, D, Q)_s model,
//   phi(B) Phi(B^s) (1 - B)^d (1 - B^s)^D (y_t - trend) = theta(B) Theta(B^s) e_t,
// with Phi and Theta of orders P and Q (fitting/seasonal_factors.hpp). All
// zero (the default): no seasonal part.
// What the robust start of one series has searched, kept for the next fit of
// the same series at another order (fitting/robust_start.hpp says what and
// why the numbers do not change). Opaque here; shared between threads.
struct robust_start_memo;
std::shared_ptr<robust_start_memo> make_robust_start_memo();

struct seasonal_order {
  int P = 0, D = 0, Q = 0, s = 0;
  bool any() const { return s > 0 && (P > 0 || D > 0 || Q > 0); }
};

// How a fit is made. Every field has a default; the package documents them.
struct fit_settings {
  // A name of the method registry (quorvex/fit_methods.hpp): the classical
  // methods, the robust estimators, or "robust" (the package's recommended
  // robust road).
  std::string method = "mle";
  // "auto" (robust starting values for the robust methods, Hannan-Rissanen for
  // the classical ones), "hannan_rissanen" or "robust".
  std::string start = "auto";
  // The solve is converged when the decrease that a Newton step on the
  // criterion's Hessian still promises is below tol relative to the
  // criterion's size; it stops after maxiter iterations otherwise.
  double tol = 1e-10;
  int maxiter = 1000;
  // Keep the estimates where the AR part is stationary and the MA part
  // invertible (as statsmodels does by default).
  bool enforce_stationarity = true;
  bool enforce_invertibility = true;
  // An observation is flagged, and replaced in the cleaned series, when the
  // absolute value of its score exceeds this (k_default_outlier_threshold).
  double outlier_threshold = k_default_outlier_threshold;
  // Differences taken before the ARMA model: ARIMA(p, d, q), d in 0 .. 2. The
  // model's mean is then that of the d-th differences (a drift for d = 1), and
  // every series output, the state and the forecasts are of the levels.
  int d = 0;
  // The seasonal orders (P, D, Q) and period s. With a seasonal part the
  // estimates are those of the ARMA model of the expanded orders
  // (p + s P, q + s Q) whose polynomials are the products phi(B) Phi(B^s) and
  // theta(B) Theta(B^s), fixed below is in the order (phi, theta, Phi, Theta,
  // mu), and the integration in the levels is (1 - B)^d (1 - B^s)^D.
  seasonal_order seasonal;
  // Parameters held at given values instead of estimated, in the order
  // (phi_1 .. phi_p, theta_1 .. theta_q, mu), NaN for a free one; empty (the
  // default) estimates all. Where a part is kept in its region it is fixed
  // whole or not at all, and a fixed whole part must lie in the region. Not
  // available for the "robust" road, whose candidates are not solved in
  // these coordinates. Fixing mu at 0 fits a model without a mean (without a
  // drift when d > 0).
  std::vector<double> fixed;
  // Missing values (NaN) inside the series are skipped by the exact Kalman
  // filter (predicted through, not updated: the likelihood of the observed
  // values). Method mle with d = 0 only; otherwise NaN is refused.
  bool skip_missing = false;
  // A start in place of the start rule, for the classical methods: the
  // estimates of a fit of a nearby series (a round of the regression with
  // ARMA errors), refined by one solve from there. Ignored by the robust
  // methods, which always start by their own rule.
  std::optional<arma_params> start_params;
  // Shared by the fits of a model search on one series (quorvex.auto_fit):
  // the robust start's search of partial autocorrelations is remembered per
  // series and reused by the fits of other orders, which then start where
  // they would have started without it. Empty (the default): nothing kept.
  std::shared_ptr<robust_start_memo> start_memo;
  // Polled between solver iterations; returning true stops the fit, which then
  // reports status "interrupted". Empty: never polled.
  std::function<bool()> stop_requested;
};

// The outcome of one fit. Vectors of the series' length hold NaN where a value
// is not defined (the pre-sample residuals, for instance).
struct fit_report {
  std::string method;  // the method asked for
  // The stage whose estimates are returned, by its estimation_method name
  // ("bmm" or "mm" for the BIP-MM estimator, the method itself for one-stage
  // methods).
  std::string stage;
  // n is the length of the series (levels); the estimates are of the model
  // of its d-th differences.
  int p = 0, q = 0, n = 0, d = 0;
  // phi and theta: the AR and MA coefficients of the model (for a seasonal
  // model those of the products phi(B) Phi(B^s), theta(B) Theta(B^s), whose
  // first p and q entries are the nonseasonal factors' own).
  vector phi, theta;
  double mu = 0.0;
  // The seasonal part and its factors' estimates Phi_1 .. Phi_P, Theta_1 ..
  // Theta_Q (empty without one); covariance is then of (phi_1 .. phi_p,
  // theta_1 .. theta_q, Phi, Theta, mu).
  seasonal_order seasonal;
  vector seasonal_phi, seasonal_theta;
  // Innovation scale in the units of the series: the residual standard
  // deviation for the classical estimators, the robust scale their criterion
  // uses for the robust ones.
  double sigma = 0.0;

  bool converged = false;
  // "converged", or why not: "iteration limit", "interrupted", "flat criterion",
  // "non-finite criterion", "line search failure", "boundary" (the estimate
  // runs to the edge of the stationary or invertible region); or, for a
  // solve that converged to a result not to be taken at face value,
  // "degenerate scale", "many outliers", "mean outside data", "near unit
  // root" (see the package's documentation).
  std::string status;
  int iterations = 0;
  double criterion = 0.0;  // the estimator's criterion at the estimates
  std::string solver_report;
  arma_params initial;  // where the solve started

  // Series outputs, length n: residuals of the method's own recursion, the
  // one-step predictions y - residuals, standardised residuals (the scores
  // behind the outlier flags), and the series with every observation whose
  // |score| exceeds the threshold replaced by its cleaned value.
  vector residuals, fitted, scores, cleaned;
  double outlier_threshold = k_default_outlier_threshold;

  // The state after the last observation, for forecasts: the state vector
  // (max(p, q + 1) entries, then the last d levels when d > 0) and its
  // covariance in units of sigma^2.
  vector state;
  Eigen::MatrixXd state_covariance;
  // The innovation scale of the forecasts' intervals: sigma for the classical
  // methods; for the robust ones the standard deviation of the standardised
  // prediction errors of the filter their state comes from, faulty readings
  // left out (fitting/forecast_start.hpp). NaN where sigma is.
  double forecast_sigma = 0.0;

  // Asymptotic covariance of (phi, theta, mu), in that order; NaN when it
  // cannot be computed.
  Eigen::MatrixXd covariance;
  // Gaussian log-likelihood (classical methods) or its robust counterpart (see
  // the package's documentation), and the number of estimated parameters
  // including sigma.
  double loglik = 0.0;
  int num_params = 0;

  // Method "robust" from a robust start (see the package's documentation):
  // the outcome of its outlier pretest, "clean", "few_outliers",
  // "gross_outliers" or "outliers"; the number of residuals beyond 3 sigma it counted; and the
  // candidate returned, "efficient_mm" (the MM fit of the ordinary
  // residuals), "efficient_bip_mm" (the BIP-MM fit at the module's bound),
  // "robust_bip_mm" (the tightly bounded BIP-MM fit) or "bip_mm" (the fit of
  // method bip_mm from the Hannan-Rissanen start, when it is better on the
  // criterion the pretest chose). Empty and -1 for every other fit.
  std::string pretest;
  int pretest_outliers = -1;
  std::string candidate;
  // On "outliers": the estimated asymptotic bias of the robust BIP-MM fit at
  // the Gaussian ARMA, (phi shifts, theta shifts), subtracted from it to make
  // it consistent (the criterion the candidates were compared on is the
  // BIP-MM criterion read at the estimates plus this shift). Empty otherwise.
  // A seasonal model's is of its factors: (phi, theta, Phi, Theta) shifts.
  vector consistency_shift;
  // -2 loglik + 2 num_params and -2 loglik + num_params log(n); for the
  // robust methods both rest on the robust log-likelihood (a tau scale of the
  // residuals in place of the innovation variance, see the package's
  // documentation).
  double aic = 0.0, bic = 0.0;
  // The fixed scale of the returned stage's criterion (mm and bmm, in the
  // units of the series); NaN for the criteria without one.
  double criterion_scale = 0.0;
};

// Fits ARMA(p, q) to y. Throws std::invalid_argument for a caller's mistake
// (an unknown method or start, negative orders, non-finite data, a series too
// short for the orders) and allocation_too_large when the machine cannot hold
// the fit.
// With settings.d > 0 the ARMA(p, q) model is fitted to the d-th differences
// and the outputs are read in the levels (fitting/integrated_outputs.hpp).
fit_report fit_arma(const vector& y, int p, int q, const fit_settings& settings);

// The series outputs of a fitted model on a series, without a solve: what
// fit_arma reports for residuals, fitted, scores, cleaned, sigma, state,
// state_covariance and forecast_sigma when its estimates are `params` of stage `stage` (the
// report's stage) with criterion scale `scale` (the report's sigma; the
// Gaussian filter of mle and the filtered tau read their scale off the
// series). settings.method, d and outlier_threshold are those of the fit.
// The other fields of the report are left at their defaults.
fit_report outputs_at(const vector& y, int p, int q, const fit_settings& settings,
                      const std::string& stage, const arma_params& params, double scale);

}  // namespace quorvex
