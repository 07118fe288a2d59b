#include "fitting/inference.hpp"

#include <ceres/dynamic_autodiff_cost_function.h>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "criteria/criterion.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/m_scale_to_precision.hpp"
#include "kernels/order_statistics.hpp"
#include "solve/converged_solve.hpp"
#include "solve/stage_criteria.hpp"
#include "solve/standardise.hpp"

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_log_two_pi = 1.8378770664093453;

// The bisquare M-scale at 1.55 with delta 0.5 estimates 0.99848 sigma at the
// normal; dividing by this makes it consistent.
constexpr double k_bisquare_scale_consistency = 0.9984806346651485;
// The efficient bisquare of the tau scale and its mean under the standard
// normal (numerical integration).
constexpr double k_tau_scale_c = 6.08;
constexpr double k_tau_scale_mean = 0.07486562107411959;

double bisquare_at(double x, double c) {
  const double v = std::min(std::abs(x) / c, 1.0);
  const double w = 1.0 - v * v;
  return 1.0 - w * w * w;
}

// The residuals of a criterion's own recursion at x = (phi, theta, mu), for
// the Jacobian of the M-estimator covariance.
struct residual_functor {
  const criterion* of;

  template <typename T>
  bool operator()(T const* const* blocks, T* out) const {
    const int p = of->model().p, q = of->model().q;
    vec_t<T> phi(p), theta(q);
    for (int j = 0; j < p; ++j) phi[j] = blocks[0][j];
    for (int j = 0; j < q; ++j) theta[j] = blocks[0][p + j];
    return of->residuals(phi.data(), theta.data(), blocks[0][p + q], out);
  }
};

// Residuals and their Jacobian at params (standard units).
bool residual_jacobian(const criterion& of, const arma_params& params, vector& e,
                       Eigen::MatrixXd& jac) {
  const int k = of.model().p + of.model().q + 1;
  const int n = of.model().n;
  ceres::DynamicAutoDiffCostFunction<residual_functor, k_jet_stride> cost(
      new residual_functor{&of});
  cost.AddParameterBlock(k);
  cost.SetNumResiduals(n);
  vector x(k);
  x << params.phi, params.theta, params.mu;
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rows(n, k);
  e.resize(n);
  const double* blocks[1] = {x.data()};
  double* jacobians[1] = {rows.data()};
  if (!cost.Evaluate(blocks, e.data(), jacobians)) return false;
  jac = rows;
  return e.allFinite() && jac.allFinite();
}

// Drops the rows t >= first of e and jac where y has a missing value: a gap
// has no residual, so it is in none of the sums of the covariance.
void drop_gap_rows(const vector& y, int first, vector& e, Eigen::MatrixXd& jac) {
  Eigen::Index rows = 0;
  for (Eigen::Index t = 0; t < e.size(); ++t) {
    if (t >= first && std::isnan(y[t])) continue;
    e[rows] = e[t];
    jac.row(rows) = jac.row(t);
    ++rows;
  }
  e.conservativeResize(rows);
  jac.conservativeResize(rows, Eigen::NoChange);
}

// The inverse of a symmetric matrix that should be positive definite; NaN
// when it is not.
Eigen::MatrixXd definite_inverse(const Eigen::MatrixXd& m) {
  const int k = static_cast<int>(m.rows());
  const Eigen::MatrixXd nan_matrix = Eigen::MatrixXd::Constant(k, k, k_nan);
  if (!m.allFinite()) return nan_matrix;
  const Eigen::LLT<Eigen::MatrixXd> llt(m);
  if (llt.info() != Eigen::Success) return nan_matrix;
  const Eigen::MatrixXd inverse = llt.solve(Eigen::MatrixXd::Identity(k, k));
  if (!inverse.allFinite() || (inverse.diagonal().array() <= 0.0).any()) return nan_matrix;
  return 0.5 * (inverse + inverse.transpose());
}

// Classical covariance in standard units: the inverse Hessian of
// (count / 2) log f, with f the solver form (exp(c / n) for mle, SS for ols)
// and count the criterion's likelihood terms.
Eigen::MatrixXd classical_covariance(const arma_model& standard, const criterion_facts& stage,
                                     const arma_params& params, const seasonal_factors& factors) {
  solve_coordinates plain{standard.p, standard.q, false, false};
  plain.seasonal = factors;
  const stage_functor functor(standard, stage, k_nan, plain);
  const double count = functor.of().likelihood_terms();
  const int k = plain.size();
  vector x(k);
  if (factors.active()) {
    x = factors_of(factors, params.phi, params.theta, params.mu);
  } else {
    x << params.phi, params.theta, params.mu;
  }
  double f = 0.0;
  vector g;
  Eigen::MatrixXd h;
  if (!stage_gradient_and_hessian(functor, x, f, g, h) || !(f > 0.0)) {
    return Eigen::MatrixXd::Constant(k, k, k_nan);
  }
  const Eigen::MatrixXd information = 0.5 * count * (h / f - g * g.transpose() / (f * f));
  return definite_inverse(information);
}

// Rows of the Jacobian beyond this many robust standard deviations of their
// column's median are left out of the design (see bulk_rows).
constexpr double k_leverage_cut = 5.0;
// The least spread of a column, as a share of its median's size.
constexpr double k_constant_column_spread = 0.25;
// The median absolute deviation of a normal sample is 0.6745 sigma.
constexpr double k_mad_consistency = 0.6744897501960817;

// The rows t >= first that carry information about the parameters from the
// bulk of the data: no entry of J_t lies beyond k_leverage_cut robust
// standard deviations (median and MAD) of its column. A reading the loss
// rejects also enters the Jacobian of the residuals that follow it, through
// the AR terms and the MA feedback, as d e_t / d phi_j = -(y_{t-j} - mu) and
// the like; left in J'J such a row adds information of the size of its
// square, so that the larger the rejected reading the smaller the standard
// errors would be (one reading of 9999 in an AR(1) series of 300 took
// se(phi) from 0.05 to 1e-4). Under the model the columns are close to
// normal, so the cut leaves out a few rows in a million on clean data. A
// column that is nearly constant (mu's, about -(1 - sum phi) / (1 + sum theta))
// has a MAD that says nothing about leverage: its spread is taken as at least
// a quarter of its median's size, and a column without either is not
// screened.
std::vector<char> bulk_rows(const Eigen::MatrixXd& jac, int first) {
  const Eigen::Index rows = jac.rows();
  std::vector<char> keep(static_cast<std::size_t>(rows), 0);
  for (Eigen::Index t = first; t < rows; ++t) keep[static_cast<std::size_t>(t)] = 1;
  if (rows - first < 3) return keep;
  std::vector<double> column;
  for (Eigen::Index j = 0; j < jac.cols(); ++j) {
    column.assign(jac.col(j).data() + first, jac.col(j).data() + rows);
    const double centre = median_in_place(column.begin(), column.end());
    for (double& v : column) v = std::abs(v - centre);
    const double spread =
        std::max(median_in_place(column.begin(), column.end()) / k_mad_consistency,
                 k_constant_column_spread * std::abs(centre));
    if (!(spread > 0.0)) continue;
    for (Eigen::Index t = first; t < rows; ++t) {
      if (std::abs(jac(t, j) - centre) > k_leverage_cut * spread) {
        keep[static_cast<std::size_t>(t)] = 0;
      }
    }
  }
  return keep;
}

// The sandwich A^{-1} B A^{-1} of an M-estimator of the residual recursion,
// with A = sum_t psi'(u_t) J_t J_t' / sigma and B = sum_t psi(u_t)^2 J_t J_t',
// u_t = e_t / sigma, over the rows that inform the fit: those of bulk_rows
// whose reading the loss does not reject (a rejected reading has psi and
// psi' both zero and contributes nothing to the estimating equations,
// whatever its size). With
// J_t independent of u_t, as under the model, both sums factor and
//   cov = sigma^2 mean(psi^2) / mean(psi')^2 (J_K'J_K)^{-1}
// over the m kept rows, which is positive definite whenever mean(psi') > 0
// (the observed A need not be: psi' < 0 on the descending part). With
// Huber's (1981) small-sample correction for k parameters: mean(psi^2) over
// m - k instead of m, and the factor K^2, K = 1 + (k / m) var(psi') /
// mean(psi')^2.
template <typename Slopes>
Eigen::MatrixXd m_covariance(const vector& e, const Eigen::MatrixXd& jac, int first, double sigma,
                             Slopes slopes) {
  const int k = static_cast<int>(jac.cols());
  const std::vector<char> bulk = bulk_rows(jac, first);
  double sum_square = 0.0, sum_derivative = 0.0, sum_derivative_square = 0.0;
  Eigen::MatrixXd design = Eigen::MatrixXd::Zero(k, k);
  int count = 0;
  for (Eigen::Index t = first; t < e.size(); ++t) {
    const loss_slopes s = slopes(e[t] / sigma);
    if (!bulk[static_cast<std::size_t>(t)] || (s.psi == 0.0 && s.derivative == 0.0)) continue;
    sum_square += s.psi * s.psi;
    sum_derivative += s.derivative;
    sum_derivative_square += s.derivative * s.derivative;
    design.noalias() += jac.row(t).transpose() * jac.row(t);
    ++count;
  }
  if (count <= k || !(sum_derivative > 0.0) || !(sigma > 0.0)) {
    return Eigen::MatrixXd::Constant(k, k, k_nan);
  }
  const double m = static_cast<double>(count);
  const double mean_square = sum_square / (m - k), mean_derivative = sum_derivative / m;
  const double derivative_variance =
      std::max(sum_derivative_square / m - mean_derivative * mean_derivative, 0.0);
  const double correction =
      1.0 + (k / m) * derivative_variance / (mean_derivative * mean_derivative);
  const Eigen::MatrixXd inverse = definite_inverse(design);
  return correction * correction * sigma * sigma * mean_square /
         (mean_derivative * mean_derivative) * inverse;
}

// The covariance of a robust fit in standard units, and the residuals of its
// own recursion (for the tau scale of the criteria): the sandwich of the
// criterion's M-estimator form on the residuals of its recursion.
Eigen::MatrixXd robust_covariance(const criterion& of, const arma_params& params, double scale,
                                  vector& residuals, const seasonal_factors& factors) {
  const arma_model& standard = of.model();
  const int k = factors.active() ? factors.count() + 1 : standard.p + standard.q + 1;
  vector e;
  Eigen::MatrixXd jac;
  if (!residual_jacobian(of, params, e, jac)) return Eigen::MatrixXd::Constant(k, k, k_nan);
  const int first = of.first_residual();
  if (of.gaps()) drop_gap_rows(standard.y, first, e, jac);
  if (factors.active()) {
    jac = (jac *
           expansion_jacobian(factors, factors_of(factors, params.phi, params.theta, params.mu)))
              .eval();
  }
  residuals = e.tail(e.size() - first);
  const m_estimator_form form = of.m_form(residuals, scale);
  return m_covariance(e, jac, first, form.sigma, form.slopes);
}

}  // namespace

double tau_scale(const vector& residuals) {
  std::vector<double> finite;
  finite.reserve(static_cast<std::size_t>(residuals.size()));
  for (Eigen::Index t = 0; t < residuals.size(); ++t)
    if (!std::isnan(residuals[t])) finite.push_back(residuals[t]);
  if (finite.empty()) return k_nan;
  std::vector<double> scratch;
  const double s = m_scale_to_precision(
                       finite.data(), finite.size(), [](double v) { return rho_bisquare(v); },
                       psi_bisquare, k_bisquare_scale_delta, scratch) /
                   k_bisquare_scale_consistency;
  if (!(s > 0.0) || !std::isfinite(s)) return s;
  double sum = 0.0;
  for (double v : finite) sum += bisquare_at(v / s, k_tau_scale_c);
  return s * std::sqrt(sum / static_cast<double>(finite.size()) / k_tau_scale_mean);
}

namespace {

// The covariance of the free parameters given the fixed ones (see
// inference.hpp), fixed rows and columns zero.
Eigen::MatrixXd given_fixed(const Eigen::MatrixXd& covariance, const std::vector<double>& fixed) {
  const int k = static_cast<int>(covariance.rows());
  std::vector<int> free, held;
  for (int i = 0; i < k; ++i) (std::isnan(fixed[i]) ? free : held).push_back(i);
  const auto block = [&](const std::vector<int>& rows, const std::vector<int>& cols) {
    Eigen::MatrixXd out(rows.size(), cols.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = 0; j < cols.size(); ++j) out(i, j) = covariance(rows[i], cols[j]);
    return out;
  };
  Eigen::MatrixXd reduced = block(free, free);
  const Eigen::MatrixXd cross = block(free, held);
  const Eigen::LDLT<Eigen::MatrixXd> held_block(block(held, held));
  if (held_block.info() == Eigen::Success && held_block.isPositive()) {
    const Eigen::MatrixXd conditioned = reduced - cross * held_block.solve(cross.transpose());
    if (conditioned.allFinite()) reduced = conditioned;
  }
  Eigen::MatrixXd out = Eigen::MatrixXd::Zero(k, k);
  for (std::size_t i = 0; i < free.size(); ++i)
    for (std::size_t j = 0; j < free.size(); ++j) out(free[i], free[j]) = reduced(i, j);
  return out;
}

}  // namespace

bool& fit_inference_on_this_thread() {
  static thread_local bool wanted = true;
  return wanted;
}

void infer_fit(const arma_model& model, const estimate_outcome& outcome, fit_report& report,
               const std::vector<double>& fixed, const seasonal_factors& factors,
               const standardised_problem* problem) {
  const int k = factors.active() ? factors.count() + 1 : model.p + model.q + 1;
  const criterion_facts& stage = criterion_of(outcome.fit.result.method);
  int held = 0;
  for (double value : fixed) held += std::isnan(value) ? 0 : 1;
  report.num_params = k + 1 - held;
  report.criterion_scale = stage.fixed_scale ? outcome.scale : k_nan;
  if (!fit_inference_on_this_thread()) {
    report.covariance = Eigen::MatrixXd::Constant(k, k, k_nan);
    report.loglik = report.aic = report.bic = k_nan;
    return;
  }

  std::optional<standardised_problem> own;
  if (problem == nullptr) problem = &own.emplace(standardised_problem_of(model));
  const unit_change& units = problem->units;
  const arma_model& standard = problem->model;
  const arma_params params = to_standard(outcome.fit.params, units);
  // The observed values (mle skips missing ones).
  const double n = static_cast<double>(observed_count(model.y.head(model.n)));

  Eigen::MatrixXd covariance;
  const double scale = outcome.scale / units.scale;
  const std::unique_ptr<criterion> of = stage.make(standard, scale, outcome.bip_bound);
  switch (of->precision()) {
    case precision_rule::observed_information:
      covariance = classical_covariance(standard, stage, params, factors);
      report.loglik = of->log_likelihood(outcome.fit.result.final_cost);
      break;
    case precision_rule::m_estimator: {
      vector residuals;
      covariance = robust_covariance(*of, params, scale, residuals, factors);
      if (outcome.compared_on_bip_residuals) {
        // The BIP-MM estimator returned its MM refinement (or the robust road its tightly
        // bounded BIP-MM fit): its criterion still reads the BIP residuals at
        // the same scale and bound 1, so that every order of a comparison is
        // judged on the same recursion that stops outliers from propagating,
        // whichever refinement won.
        const std::unique_ptr<criterion> bip = k_bmm_criterion.make(standard, scale, 1.0);
        vector a(standard.n);
        bip->residuals(params.phi.data(), params.theta.data(), params.mu, a.data());
        // The residuals at the observed values only (tau_scale skips NaN).
        for (int t = 0; t < standard.n; ++t)
          if (std::isnan(standard.y[t])) a[t] = k_nan;
        residuals = a.tail(standard.n - standard.r);
      }
      // The tau scale in the caller's units.
      const double tau = tau_scale(residuals) * units.scale;
      report.loglik = -0.5 * n * (1.0 + k_log_two_pi + 2.0 * std::log(tau));
      break;
    }
  }
  // The robust road's tightly bounded fit: the bootstrap covariance of x_B
  // (bounded_bip_bootstrap.hpp), in standard units here, replaces the
  // sandwich, whose curvature the bounded recursion makes far too large.
  const Eigen::MatrixXd& uncorrected = outcome.uncorrected_covariance;
  if (uncorrected.rows() == k && !factors.active() && uncorrected.allFinite()) {
    covariance = uncorrected;
    covariance.row(k - 1) /= units.scale;
    covariance.col(k - 1) /= units.scale;
  }
  // The robust road's corrected fit x - b(x): its covariance is that of the
  // uncorrected fit carried by the correction's Jacobian (delta method; mu is
  // not corrected).
  const Eigen::MatrixXd& correction = outcome.correction_jacobian;
  if (correction.rows() == k - 1 && covariance.rows() == k) {
    Eigen::MatrixXd carry = Eigen::MatrixXd::Identity(k, k);
    carry.topLeftCorner(k - 1, k - 1) = correction;
    covariance = carry * covariance * carry.transpose();
  }
  // mu's rows and columns back to the caller's units.
  covariance.row(k - 1) *= units.scale;
  covariance.col(k - 1) *= units.scale;
  if (held > 0 && covariance.rows() == k) covariance = given_fixed(covariance, fixed);
  report.covariance = covariance;
  report.aic = -2.0 * report.loglik + 2.0 * report.num_params;
  report.bic = -2.0 * report.loglik + std::log(n) * report.num_params;
}

}  // namespace quorvex
