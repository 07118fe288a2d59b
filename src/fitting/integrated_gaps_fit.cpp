#include "fitting/integrated_gaps_fit.hpp"

#include <ceres/ceres.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <quorvex/interruption.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimators/frame.hpp"
#include "fitting/fit_diagnostics.hpp"
#include "fitting/integrated_outputs.hpp"
#include "fitting/seasonal_orders.hpp"
#include "fitting/starting_point.hpp"
#include "kernels/integrated_kalman_filter.hpp"
#include "kernels/integrated_state.hpp"
#include "kernels/polynomial_roots.hpp"
#include "kernels/seasonal_factors.hpp"
#include "series/series_gaps.hpp"
#include "solve/ceres_minimiser.hpp"

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_log_two_pi = 1.8378770664093453;

// The problem: the levels, the factors' orders, the integration coefficients
// and which of the factors (phi, theta, Phi, Theta, mu) are free.
struct levels_problem {
  const vector& y;
  seasonal_factors factors;   // p, q and, when active, P, Q, s
  vector c;                   // integration coefficients
  std::vector<double> fixed;  // count() + 1 entries, NaN where free
  std::vector<int> free;      // positions of the free factors
  bool enforce_stationarity;
  bool enforce_invertibility;

  int ep() const { return factors.active() ? factors.expanded_p() : factors.p; }
  int eq() const { return factors.active() ? factors.expanded_q() : factors.q; }
  int m() const { return std::max(ep(), eq() + 1); }

  // The factors from the free values x.
  template <typename T>
  std::vector<T> full(const T* x) const {
    std::vector<T> out(fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) out[i] = T(fixed[i]);
    for (std::size_t i = 0; i < free.size(); ++i) out[free[i]] = x[i];
    return out;
  }

  // The expanded (phi, theta) of the factors, and mu.
  template <typename T>
  void expanded(const std::vector<T>& f, std::vector<T>& phi, std::vector<T>& theta, T& mu) const {
    const seasonal_factors& s = factors;
    phi.assign(static_cast<std::size_t>(ep()), T(0.0));
    theta.assign(static_cast<std::size_t>(eq()), T(0.0));
    if (s.active()) {
      expand_factors(f.data(), s.p, f.data() + s.p + s.q, s.P, s.s, -1.0, phi.data());
      expand_factors(f.data() + s.p, s.q, f.data() + s.p + s.q + s.P, s.Q, s.s, 1.0, theta.data());
    } else {
      for (int i = 0; i < s.p; ++i) phi[i] = f[i];
      for (int i = 0; i < s.q; ++i) theta[i] = f[s.p + i];
    }
    mu = f.back();
  }

  // Whether the factors lie in the regions the settings ask for: each AR
  // factor stationary, each MA factor invertible (a product is exactly when
  // its factors are).
  bool admissible(const std::vector<double>& f) const {
    const auto outside = [](const double* coefficients, int order, double sign) {
      if (order == 0) return true;
      vector poly(order + 1);
      poly[0] = 1.0;
      for (int j = 0; j < order; ++j) poly[j + 1] = sign * coefficients[j];
      return roots_outside_unit_circle(poly);
    };
    const seasonal_factors& s = factors;
    const int P = s.active() ? s.P : 0, Q = s.active() ? s.Q : 0;
    if (enforce_stationarity &&
        !(outside(f.data(), s.p, -1.0) && outside(f.data() + s.p + s.q, P, -1.0)))
      return false;
    if (enforce_invertibility &&
        !(outside(f.data() + s.p, s.q, 1.0) && outside(f.data() + s.p + s.q + P, Q, 1.0)))
      return false;
    return true;
  }

  // The filter's form at the expanded parameters.
  template <typename T>
  integrated_kalman_form<T> form(const std::vector<T>& phi, const std::vector<T>& theta,
                                 const T& mu) const {
    return integrated_kalman_form<T>{phi.data(), ep(), theta.data(), eq(),
                                     mu,         m(),  c.data(),     static_cast<int>(c.size())};
  }
};

// The least-squares form of the criterion: e_t (prod F_t)^(1/2n) over the
// n observed, non-diffuse levels, whose sum of squares is exp(c / n).
struct levels_cost {
  const levels_problem& problem;
  int terms;

  template <typename T>
  bool operator()(T const* const* x, T* out) const {
    using std::exp;
    using std::log;
    using std::sqrt;
    const std::vector<T> f = problem.full(x[0]);
    std::vector<double> values(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) values[i] = value_of(f[i]);
    if (!problem.admissible(values)) return false;
    std::vector<T> phi, theta;
    T mu;
    problem.expanded(f, phi, theta, mu);
    integrated_kalman_workspace<T> ws;
    T sum_log_f(0.0);
    log_of_variance<T> log_f;
    int at = 0;
    const int diffuse = integrated_kalman_filter(
        problem.y.data(), static_cast<int>(problem.y.size()), problem.form(phi, theta, mu), ws,
        [&](int, integrated_step kind, const T& v, const T& var, const T&) {
          if (kind != integrated_step::observed || at >= terms) return;
          out[at++] = v / sqrt(var);
          sum_log_f += log_f(var);
        });
    if (diffuse < 0 || at != terms) return false;
    const T factor = exp(sum_log_f * (0.5 / static_cast<double>(terms)));
    for (int t = 0; t < terms; ++t) out[t] = out[t] * factor;
    return true;
  }
};

// The criterion c = n log(sum e^2) + sum log F at the free values x, and
// the number of its terms; NaN outside the domain.
template <typename T>
T criterion_at(const levels_problem& problem, const T* x, int* terms = nullptr) {
  using std::log;
  const std::vector<T> f = problem.full(x);
  std::vector<T> phi, theta;
  T mu;
  problem.expanded(f, phi, theta, mu);
  integrated_kalman_workspace<T> ws;
  integrated_likelihood_sums<T> sums;
  if (!integrated_likelihood(problem.y.data(), static_cast<int>(problem.y.size()),
                             problem.form(phi, theta, mu), ws, sums) ||
      sums.observed == 0) {
    return T(k_nan);
  }
  if (terms != nullptr) *terms = sums.observed;
  return static_cast<double>(sums.observed) * log(sums.sum_e2) + sums.sum_log_f;
}

// The gradient of the criterion at x, exact (jets, k_jet_stride partials per
// pass).
vector criterion_gradient(const levels_problem& problem, const vector& x) {
  const int k = static_cast<int>(x.size());
  vector out(k);
  std::vector<jet> seeded(k);
  for (int first = 0; first < k; first += k_jet_stride) {
    for (int i = 0; i < k; ++i) {
      seeded[i] = jet(x[i]);
      if (i >= first && i < first + k_jet_stride) seeded[i].v[i - first] = 1.0;
    }
    const jet c = criterion_at(problem, seeded.data());
    for (int i = first; i < std::min(k, first + k_jet_stride); ++i) out[i] = c.v[i - first];
  }
  return out;
}

// The Hessian of the criterion at x by central differences of its gradient,
// symmetrised.
Eigen::MatrixXd criterion_hessian(const levels_problem& problem, const vector& x) {
  const int k = static_cast<int>(x.size());
  Eigen::MatrixXd out(k, k);
  for (int j = 0; j < k; ++j) {
    const double h = 1e-5 * std::max(1.0, std::abs(x[j]));
    vector up = x, down = x;
    up[j] += h;
    down[j] -= h;
    out.col(j) = (criterion_gradient(problem, up) - criterion_gradient(problem, down)) / (2.0 * h);
  }
  return (0.5 * (out + out.transpose())).eval();
}

}  // namespace

bool fits_integrated_gaps(const vector& levels, const fit_settings& settings) {
  return settings.method == "mle" && settings.skip_missing &&
         integration_degree(settings.d, settings.seasonal) > 0 && levels.array().isNaN().any();
}

fit_report fit_integrated_gaps(const vector& levels, int p, int q, const fit_settings& settings) {
  const seasonal_factors factors = checked_seasonal_orders(p, q, settings);
  const vector c = integration_coefficients(settings.d, settings.seasonal.D, settings.seasonal.s);
  // The start: the Hannan-Rissanen estimates (or the caller's start) of the
  // differences of the series with its gaps filled by straight lines.
  const int ep = factors.active() ? factors.expanded_p() : p;
  const int eq = factors.active() ? factors.expanded_q() : q;
  const vector filled = interpolated(levels);
  const arma_model filled_model(
      difference(filled, settings.d, settings.seasonal.D, settings.seasonal.s), ep, eq);
  const arma_params initial = settings.start_params.has_value()
                                  ? *settings.start_params
                                  : starting_point(filled_model, false, settings.start).params;

  seasonal_factors orders = factors;
  orders.p = p;
  orders.q = q;
  if (!factors.active()) orders.P = orders.Q = orders.s = 0;
  vector start_factors = factors.active()
                             ? factors_of(orders, initial.phi, initial.theta, initial.mu)
                             : vector(p + q + 1);
  if (!factors.active()) {
    start_factors.head(p) = initial.phi;
    start_factors.segment(p, q) = initial.theta;
    start_factors[p + q] = initial.mu;
  }
  levels_problem problem{
      levels,
      orders,
      c,
      settings.fixed.empty()
          ? std::vector<double>(static_cast<std::size_t>(orders.count() + 1), k_nan)
          : settings.fixed,
      {},
      settings.enforce_stationarity,
      settings.enforce_invertibility};
  for (int i = 0; i < orders.count() + 1; ++i)
    if (std::isnan(problem.fixed[i])) problem.free.push_back(i);
  const int k = static_cast<int>(problem.free.size());
  vector x(k);
  for (int i = 0; i < k; ++i) x[i] = start_factors[problem.free[i]];
  // A start outside the regions (or where the likelihood does not exist)
  // is shrunk towards white noise: the free AR and MA coefficients scaled by
  // 0.8 until it is inside; phi = theta = 0 always is.
  for (int round = 0; round < 60; ++round) {
    std::vector<double> f = problem.full(x.data());
    if (problem.admissible(f) && !std::isnan(criterion_at(problem, x.data()))) break;
    for (int i = 0; i < k; ++i)
      if (problem.free[i] < orders.count()) x[i] *= round < 59 ? 0.8 : 0.0;
  }

  int terms = 0;
  if (std::isnan(criterion_at(problem, x.data(), &terms)) || terms <= k) {
    throw std::invalid_argument(
        "the observed levels are too few for the exact likelihood of the series with its "
        "gaps.");
  }

  // Levenberg-Marquardt on the least-squares form; a stop request is polled
  // inside the filter, as in every fit (it throws `interrupted` out).
  const interruption_scope scope(settings.stop_requested);
  ensure_logging();
  auto cost = std::make_unique<ceres::DynamicAutoDiffCostFunction<levels_cost, k_jet_stride>>(
      new levels_cost{problem, terms});
  cost->AddParameterBlock(k);
  cost->SetNumResiduals(terms);
  ceres::Problem solve_problem;
  solve_problem.AddResidualBlock(cost.release(), nullptr, x.data());
  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = settings.maxiter;
  options.function_tolerance = settings.tol;
  options.gradient_tolerance = settings.tol;
  options.parameter_tolerance = settings.tol;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  ceres_minimiser solver(solve_problem, {{x.data(), k}}, options);
  const solve_summary summary = solver.minimise(x, stop_callback());

  const double crit = criterion_at(problem, x.data(), &terms);
  // The estimates, expanded; the report of them on the filled series (names,
  // orders, the seasonal part), whose outputs the filter of the levels then
  // replaces.
  const std::vector<double> f = problem.full(x.data());
  std::vector<double> phi, theta;
  double mu = 0.0;
  problem.expanded(f, phi, theta, mu);
  fit_settings filled_settings = settings;
  filled_settings.skip_missing = false;
  fit_report report = outputs_at(filled, p, q, filled_settings, "mle",
                                 arma_params(Eigen::Map<const vector>(phi.data(), ep),
                                             Eigen::Map<const vector>(theta.data(), eq), mu),
                                 1.0);
  report.initial = initial;
  if (factors.active()) {
    report.seasonal_phi = Eigen::Map<const vector>(f.data() + p + q, orders.P);
    report.seasonal_theta = Eigen::Map<const vector>(f.data() + p + q + orders.P, orders.Q);
  }
  const int n = static_cast<int>(levels.size());
  exact_levels_outputs(levels, c, true, report);

  // The log-likelihood of the n terms (criteria/mle_criterion.cpp).
  const double nt = static_cast<double>(terms);
  const double loglik = -0.5 * nt * (1.0 + k_log_two_pi) - 0.5 * (crit - nt * std::log(nt));
  // The estimated parameters with sigma, and the information criteria over
  // the n terms of the likelihood (as fitting/inference.cpp counts them).
  report.num_params = k + 1;
  report.criterion_scale = k_nan;
  report.loglik = loglik;
  report.aic = -2.0 * loglik + 2.0 * report.num_params;
  report.bic = -2.0 * loglik + std::log(nt) * report.num_params;
  report.criterion = crit;
  report.n = n;

  // The covariance of the free factors: the inverse of the observed
  // information, half the Hessian of c (c is -2 loglik up to a constant, with
  // sigma^2 profiled out, whose profile keeps the information of the rest).
  const int total = orders.count() + 1;
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(total, total);
  const Eigen::MatrixXd information = 0.5 * criterion_hessian(problem, x);
  Eigen::LDLT<Eigen::MatrixXd> ldlt(information);
  const bool definite =
      ldlt.info() == Eigen::Success && ldlt.isPositive() && (ldlt.vectorD().array() > 0.0).all();
  const Eigen::MatrixXd inverse = definite
                                      ? Eigen::MatrixXd(ldlt.solve(Eigen::MatrixXd::Identity(k, k)))
                                      : Eigen::MatrixXd::Constant(k, k, k_nan);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) covariance(problem.free[i], problem.free[j]) = inverse(i, j);
  report.covariance = covariance;

  report.iterations = summary.iterations;
  report.solver_report = solver.brief_report();
  // The status is this solve's, then the checks of every fit on its
  // estimates, against the differences (NaN next to a gap).
  report.converged = summary.converged();
  report.status = status_name(summary.status);
  diagnose_fit(difference(levels, settings.d, settings.seasonal.D, settings.seasonal.s), report,
               !std::isnan(problem.fixed.back()));
  return report;
}

}  // namespace quorvex
