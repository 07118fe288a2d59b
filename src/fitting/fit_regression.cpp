// Regression with ARMA errors (quorvex/regression_fitting.hpp): the
// alternation between the fitting road on y - X beta and the regression step
// of fitting/regression_step.hpp, and the report of the joint fit.
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <quorvex/interruption.hpp>
#include <quorvex/regression_fitting.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/method_roads.hpp"
#include "fitting/regression_step.hpp"
#include "fitting/seasonal_orders.hpp"
#include "fitting/solver_settings.hpp"
#include "kernels/integrated_state.hpp"
#include "solve/solve_coordinates.hpp"

namespace quorvex {
namespace {

// Rounds of the alternation, and the change of (mu, beta) in units of their
// standard errors below which it has converged: 1e-4 standard errors is far
// inside the estimates' precision (and moves the log-likelihood by about
// 1e-8), and every robust round is a whole robust fit.
constexpr int k_max_rounds = 200;
constexpr double k_classical_tolerance = 1e-4;
constexpr double k_robust_tolerance = 1e-4;
constexpr double k_collinear_pivot = 1e-9;
constexpr double k_last_round_ratio = 100.0;
// The robust regression step reads the series with the readings whose
// |score| exceeds this replaced by their cleaned values (or the caller's
// flag threshold, when lower): beta is then the same whatever threshold
// only the flags are read at.
constexpr double k_regression_cleaning_threshold = 3.0;

void check_regressors(const vector& y, const Eigen::MatrixXd& x) {
  if (x.rows() != y.size()) {
    throw std::invalid_argument("the regressors have " + std::to_string(x.rows()) +
                                " rows; the series has " + std::to_string(y.size()) +
                                " observations.");
  }
  if (x.cols() == 0) throw std::invalid_argument("there are no regressors.");
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    for (Eigen::Index t = 0; t < x.rows(); ++t) {
      if (!std::isfinite(x(t, j))) {
        throw std::invalid_argument("regressor " + std::to_string(j) +
                                    " has a non-finite value at position " + std::to_string(t) +
                                    ".");
      }
    }
  }
}

// The design of the differenced model: the constant (when mu is estimated)
// and the differences (1 - B)^d (1 - B^s)^D of the regressors.
Eigen::MatrixXd differenced_design(const Eigen::MatrixXd& x, int d, const seasonal_order& seasonal,
                                   bool constant) {
  const Eigen::Index rows = x.rows() - integration_degree(d, seasonal), k = x.cols();
  Eigen::MatrixXd z(std::max<Eigen::Index>(rows, 0), k + (constant ? 1 : 0));
  if (rows <= 0) return z;
  if (constant) z.col(0).setOnes();
  for (Eigen::Index j = 0; j < k; ++j)
    z.col(j + (constant ? 1 : 0)) = difference(x.col(j), d, seasonal.D, seasonal.s);
  return z;
}

void check_design(const vector& w, const Eigen::MatrixXd& z, int d, const seasonal_order& seasonal,
                  bool constant) {
  Eigen::MatrixXd observed(z.rows(), z.cols());
  Eigen::Index rows = 0;
  for (Eigen::Index t = 0; t < z.rows(); ++t)
    if (!std::isnan(w[t])) observed.row(rows++) = z.row(t);
  // Collinear to rounding: each column scaled to unit length, a pivot below
  // 1e-9 of the largest.
  Eigen::MatrixXd scaled = observed.topRows(rows);
  for (Eigen::Index j = 0; j < scaled.cols(); ++j) {
    const double norm = scaled.col(j).norm();
    if (norm > 0.0) scaled.col(j) /= norm;
  }
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(scaled.rows(), scaled.cols());
  qr.setThreshold(k_collinear_pivot);
  qr.compute(scaled);
  if (rows < z.cols() || qr.rank() < z.cols()) {
    std::string what = constant ? "the regressors and the constant" : "the regressors";
    if (d > 0) what += " (their differences of order " + std::to_string(d) + ")";
    if (seasonal.D > 0) {
      what += " (their seasonal differences of order " + std::to_string(seasonal.D) + ")";
    }
    throw std::invalid_argument(what +
                                " are collinear: a regressor repeats what the others (a trend "
                                "eliminated by the differences, the mean) already say.");
  }
}

double largest_change(const vector& from, const vector& to, const Eigen::MatrixXd& covariance) {
  double out = 0.0;
  for (Eigen::Index j = 0; j < from.size(); ++j) {
    const double se = std::sqrt(covariance(j, j));
    const double unit = std::isfinite(se) && se > 0.0 ? se : 1.0 + std::abs(to[j]);
    out = std::max(out, std::abs(to[j] - from[j]) / unit);
  }
  return out;
}

// The ARMA part of u refined from `start` by the method's solve alone (no
// outputs, no covariance): a round of the alternation for a classical method.
arma_params refined_params(const vector& u, int p, int q, const fit_settings& settings,
                           const arma_params& start, int& iterations) {
  const interruption_scope scope(settings.stop_requested);
  const vector w = settings.d > 0 ? difference(u, settings.d) : u;
  const arma_model model(w, p, q);
  stop_poller poller(settings.stop_requested);
  const ceres::Solver::Options options = fitting_solver_options(settings);
  const arma_fit from(
      model, start,
      estimation_result(settings.method == "mle" ? estimation_method::mle : estimation_method::ols,
                        true, 0.0, "start: the previous round's estimates"));
  const estimate_outcome outcome = run_method(
      find_road(settings.method), model, from, options,
      solve_region{settings.enforce_stationarity, settings.enforce_invertibility, settings.fixed},
      [&poller] { return poller.poll(); });
  for (const solve_summary& summary : outcome.summaries) iterations += summary.iterations;
  return with_held_values(outcome.fit.params, settings.fixed);
}

regression_fit_report fit_free_regression(const vector& y, const Eigen::MatrixXd& x, int p, int q,
                                          const fit_settings& settings);

// The regression with some coefficients held (settings.fixed longer than the
// ARMA part's p + q + 1 by one value a regressor, NaN where it is
// estimated): y - X_h beta_h is the regression on the free columns with the
// same ARMA errors, so the held columns become an offset of the series, and
// the fit of the rest is the fit of the whole; the offset is added back to
// every output in the levels, and the held coefficients have no variance.
regression_fit_report fit_with_held_coefficients(const vector& y, const Eigen::MatrixXd& x, int p,
                                                 int q, const fit_settings& settings) {
  const Eigen::Index k = x.cols(), arma = static_cast<Eigen::Index>(settings.fixed.size()) - k;
  std::vector<Eigen::Index> free, held;
  for (Eigen::Index j = 0; j < k; ++j) {
    (std::isnan(settings.fixed[static_cast<std::size_t>(arma + j)]) ? free : held).push_back(j);
  }
  vector held_beta(static_cast<Eigen::Index>(held.size()));
  Eigen::MatrixXd held_columns(x.rows(), static_cast<Eigen::Index>(held.size()));
  for (std::size_t i = 0; i < held.size(); ++i) {
    held_beta[static_cast<Eigen::Index>(i)] =
        settings.fixed[static_cast<std::size_t>(arma + held[i])];
    held_columns.col(static_cast<Eigen::Index>(i)) = x.col(held[i]);
  }
  const vector offset = held_columns * held_beta;
  fit_settings arma_settings = settings;
  arma_settings.fixed.resize(static_cast<std::size_t>(arma));
  if (std::all_of(arma_settings.fixed.begin(), arma_settings.fixed.end(),
                  [](double v) { return std::isnan(v); })) {
    arma_settings.fixed.clear();
  }
  regression_fit_report out;
  if (free.empty()) {
    out.arma = fit_arma(y - offset, p, q, arma_settings);
  } else {
    Eigen::MatrixXd free_columns(x.rows(), static_cast<Eigen::Index>(free.size()));
    for (std::size_t i = 0; i < free.size(); ++i)
      free_columns.col(static_cast<Eigen::Index>(i)) = x.col(free[i]);
    out = fit_free_regression(y - offset, free_columns, p, q, arma_settings);
  }
  if (out.arma.fitted.size() == y.size()) out.arma.fitted += offset;
  if (out.arma.cleaned.size() == y.size()) out.arma.cleaned += offset;
  // beta and the covariance over every column, the held ones in place.
  const vector free_beta = out.beta, free_start = out.beta_start;
  out.beta = vector(k);
  out.beta_start = vector(k);
  for (std::size_t i = 0; i < held.size(); ++i) {
    out.beta[held[i]] = held_beta[static_cast<Eigen::Index>(i)];
    out.beta_start[held[i]] = held_beta[static_cast<Eigen::Index>(i)];
  }
  for (std::size_t i = 0; i < free.size(); ++i) {
    out.beta[free[i]] = free_beta[static_cast<Eigen::Index>(i)];
    out.beta_start[free[i]] = free_start[static_cast<Eigen::Index>(i)];
  }
  const Eigen::Index a = arma, full = a + k;
  const Eigen::MatrixXd& part = out.arma.covariance;
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(full, full);
  // The position of each row of the part's covariance in the full one.
  std::vector<Eigen::Index> at;
  for (Eigen::Index i = 0; i < a; ++i) at.push_back(i);
  for (Eigen::Index j : free) at.push_back(a + j);
  if (part.rows() == static_cast<Eigen::Index>(at.size())) {
    for (std::size_t i = 0; i < at.size(); ++i)
      for (std::size_t j = 0; j < at.size(); ++j)
        covariance(at[i], at[j]) = part(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
  } else {
    covariance.setConstant(std::nan(""));
  }
  out.arma.covariance = covariance;
  return out;
}

}  // namespace

regression_fit_report fit_regression_arma(const vector& y, const Eigen::MatrixXd& x, int p, int q,
                                          const fit_settings& settings) {
  // The ARMA part's values: (phi, theta, Phi, Theta, mu).
  const int arma = p + q + settings.seasonal.P + settings.seasonal.Q + 1;
  if (settings.fixed.size() > static_cast<std::size_t>(arma) && x.cols() > 0) {
    check_regressors(y, x);
    if (settings.fixed.size() != static_cast<std::size_t>(arma + x.cols())) {
      throw std::invalid_argument(
          "fixed holds " + std::to_string(settings.fixed.size()) + " values; with " +
          std::to_string(x.cols()) + " regressors it needs " + std::to_string(arma) +
          " (the ARMA part's) or " + std::to_string(arma + x.cols()) + " (and beta).");
    }
    return fit_with_held_coefficients(y, x, p, q, settings);
  }
  return fit_free_regression(y, x, p, q, settings);
}

namespace {

regression_fit_report fit_free_regression(const vector& y, const Eigen::MatrixXd& x, int p, int q,
                                          const fit_settings& settings) {
  check_regressors(y, x);
  // A seasonal model is the ARMA model of its expanded polynomials, whose
  // products the fit reports as phi and theta: the regression step whitens
  // the columns by them, as for any ARMA errors, and the differences are the
  // whole integration (1 - B)^d (1 - B^s)^D.
  const seasonal_order& seasonal = settings.seasonal;
  const bool seasonal_terms = seasonal.any();
  const int d = settings.d;
  const int degree = integration_degree(d, seasonal);
  const bool robust = is_robust_method(settings.method);
  const bool constant = settings.fixed.empty() || std::isnan(settings.fixed.back());
  const Eigen::Index k = x.cols(), offset = constant ? 1 : 0;
  // A short series is refused by the fitting road with its own message.
  if (y.size() <= degree + static_cast<Eigen::Index>(k + offset)) {
    fit_arma(y, p, q, settings);
    throw std::invalid_argument("the series has too few observations for its regressors.");
  }
  const vector w = difference(y, d, seasonal.D, seasonal.s);
  const Eigen::MatrixXd z = differenced_design(x, d, seasonal, constant);
  check_design(w, z, d, seasonal, constant);

  // The start: least squares of the differences on the design (least absolute
  // deviations for the robust methods).
  vector gamma;
  if (robust) {
    gamma = least_absolute_deviations(w, z);
  } else {
    vector observed(w.size()), target(w.size());
    for (Eigen::Index t = 0; t < w.size(); ++t) {
      observed[t] = std::isnan(w[t]) ? 0.0 : 1.0;
      target[t] = std::isnan(w[t]) ? 0.0 : w[t];
    }
    gamma = (observed.asDiagonal() * z).colPivHouseholderQr().solve(observed.cwiseProduct(target));
  }
  vector beta = gamma.tail(k);
  const vector beta_start = beta;

  const regression_recursion recursion =
      settings.method == "mle" ? regression_recursion::kalman : regression_recursion::conditional;
  const double tolerance = robust ? k_robust_tolerance : k_classical_tolerance;
  fit_settings round_settings = settings;
  if (robust) {
    round_settings.outlier_threshold =
        std::min(settings.outlier_threshold, k_regression_cleaning_threshold);
  }
  regression_fit_report out;
  fit_report& report = out.arma;
  arma_params first_start;
  int iterations = 0;
  bool settled = false;
  regression_step step;
  // The classical methods on a complete series refine the ARMA part by one
  // warm solve in the rounds after the first, and read the outputs and the
  // covariance once, at the end; a series with gaps goes through the whole
  // road every round (its model is made from the gaps filled).
  // (A seasonal fit also goes through the whole road, from the previous
  // round's estimates: the lighter refinement solves in (phi, theta) alone.)
  const bool light = !robust && !seasonal_terms && !w.array().isNaN().any();
  arma_params params;
  bool reported = false, last_round_expected = false;
  // mle with gaps and differences fits the exact likelihood of the levels
  // (fitting/integrated_gaps_fit.hpp): its regression step whitens the levels
  // by the same filter, the differences next to a gap being unknown.
  const bool levels_filter =
      settings.method == "mle" && settings.skip_missing && degree > 0 && y.array().isNaN().any();
  const vector c = integration_coefficients(d, seasonal.D, seasonal.s);
  const auto regression_at = [&](const arma_params& at, const vector& beta_now) {
    regression_step out_step;
    Eigen::MatrixXd whitened;
    if (levels_filter) {
      if (!levels_whitened_columns(y, x, constant, at.phi, at.theta, c, whitened)) return out_step;
      return gaussian_regression_step(whitened);
    }
    if (!robust) {
      if (!whitened_columns(w, z, at.phi, at.theta, recursion, whitened)) return out_step;
      return gaussian_regression_step(whitened);
    }
    // The robust step reads the series with its flagged readings replaced by
    // their cleaned values (the robust filter's or recursion's, in the levels
    // of u = y - X beta): a reading the fit rejects would otherwise reach the
    // conditional residuals after it through the AR and MA terms, and move
    // beta through the ones the loss does not reject.
    vector target = w;
    if (report.cleaned.size() == y.size()) {
      target = difference(report.cleaned + x * beta_now, d, seasonal.D, seasonal.s);
    }
    // A gap stays a gap (the cleaned series holds its prediction there).
    for (Eigen::Index t = 0; t < w.size(); ++t)
      if (std::isnan(w[t])) target[t] = w[t];
    if (!whitened_columns(target, z, at.phi, at.theta, recursion, whitened)) return out_step;
    vector from(k + offset);
    if (constant) from[0] = at.mu;
    from.tail(k) = beta_now;
    const double scale = std::isfinite(report.criterion_scale) && report.criterion_scale > 0.0
                             ? report.criterion_scale
                             : report.sigma;
    return robust_regression_step(whitened, scale, from);
  };
  for (int round = 0; round < k_max_rounds; ++round) {
    const vector u = y - x * beta;
    if (round == 0 || !light || last_round_expected) {
      report = fit_arma(u, p, q, round_settings);
      iterations += report.iterations;
      if (round == 0) first_start = report.initial;
      params = arma_params(report.phi, report.theta, report.mu);
      reported = true;
    } else {
      params = refined_params(u, p, q, round_settings, params, iterations);
      reported = false;
    }
    ++out.rounds;
    if (!params.phi.allFinite() || !params.theta.allFinite() || !std::isfinite(params.mu)) break;
    round_settings.start_params = params;
    step = regression_at(params, beta);
    if (!step.ok) break;
    const vector next = step.gamma.tail(k);
    const double change = largest_change(beta, next, step.covariance.bottomRightCorner(k, k));
    if (change <= tolerance) {
      settled = true;
      break;
    }
    // The rounds shrink the change by a roughly constant factor, far below
    // 1 / 100 when beta's information is nearly orthogonal to the ARMA
    // part's: a change within 100 tolerances makes the next round the last,
    // run whole so that its outputs are the fit's.
    last_round_expected = change <= k_last_round_ratio * tolerance;
    beta = next;
  }
  if (!reported) {
    // The outputs, the state and the covariance of the ARMA part at the
    // final beta, from its estimates.
    report = fit_arma(y - x * beta, p, q, round_settings);
    iterations += report.iterations;
    step = regression_at(arma_params(report.phi, report.theta, report.mu), beta);
  }

  // The flags at the caller's threshold: a reading cleaned for the rounds
  // whose |score| is within it is the observation again (the cleaned series
  // replaces each level by itself or by its cleaned value).
  if (round_settings.outlier_threshold != settings.outlier_threshold &&
      report.cleaned.size() == y.size()) {
    const vector u = y - x * beta;
    for (Eigen::Index t = 0; t < u.size(); ++t) {
      if (!std::isnan(u[t]) && !(std::abs(report.scores[t]) > settings.outlier_threshold))
        report.cleaned[t] = u[t];
    }
    report.outlier_threshold = settings.outlier_threshold;
  }

  // The outputs in the levels of y: the regression added back to the
  // predictions and to the cleaned series.
  const vector regression = x * beta;
  if (report.fitted.size() == y.size()) report.fitted += regression;
  if (report.cleaned.size() == y.size()) report.cleaned += regression;
  report.iterations = iterations;
  report.initial = first_start;
  if (!settled && report.converged) {
    report.converged = false;
    report.status = status_name(solve_status::iteration_limit);
  }
  // The covariance of (phi, theta, mu, beta): the ARMA part's from its fit,
  // (mu, beta) from the regression step, and no cross terms between the two
  // (the information of the regression is asymptotically orthogonal to that
  // of phi and theta).
  // The ARMA part's coordinates: (phi, theta) and the seasonal factors.
  const Eigen::Index a = p + q + seasonal.P + seasonal.Q, full = a + 1 + k;
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(full, full);
  if (report.covariance.rows() == a + 1) covariance.topLeftCorner(a + 1, a + 1) = report.covariance;
  if (step.ok && step.covariance.rows() == k + offset) {
    covariance.block(a + 1 - offset, a + 1 - offset, k + offset, k + offset) = step.covariance;
    if (constant) covariance.block(0, a, a, 1).setZero(), covariance.block(a, 0, 1, a).setZero();
  } else {
    covariance.bottomRightCorner(k, k).setConstant(std::nan(""));
  }
  report.covariance = covariance;
  report.num_params += static_cast<int>(k);
  const double effective = static_cast<double>(report.n - degree);
  report.aic = -2.0 * report.loglik + 2.0 * report.num_params;
  report.bic = -2.0 * report.loglik + std::log(effective) * report.num_params;
  out.beta = beta;
  out.beta_start = beta_start;
  return out;
}

}  // namespace
}  // namespace quorvex
