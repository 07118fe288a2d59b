#include "fitting/inference.hpp"

#include <ceres/dynamic_autodiff_cost_function.h>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "estimators/bip_objectives.hpp"
#include "estimators/standardise.hpp"
#include "fitting/converged_solve.hpp"
#include "fitting/series_gaps.hpp"
#include "fitting/stage_criteria.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale_to_precision.hpp"
#include "kernels/robust_filter.hpp"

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

enum class residual_kind { conditional, bip, filtered };

// The residuals of a fit's own recursion at x = (phi, theta, mu), for the
// Jacobian of the M-estimator covariance.
struct residual_functor {
  const arma_model* model;
  residual_kind kind;
  double scale;  // bip: the fixed scale
  int state_dim;
  double series_scale;
  const Eigen::MatrixXd* start_cov;
  bool gaps = false;  // the series has missing values (gap_recursions.hpp)

  template <typename T>
  bool operator()(T const* const* blocks, T* out) const {
    const int n = model->n, p = model->p, q = model->q, r = model->r;
    vec_t<T> phi(p), theta(q);
    for (int j = 0; j < p; ++j) phi[j] = blocks[0][j];
    for (int j = 0; j < q; ++j) theta[j] = blocks[0][p + j];
    const T mu = blocks[0][p + q];
    switch (kind) {
      case residual_kind::conditional: {
        vec_t<T> e, filled;
        if (gaps) {
          conditional_residuals_with_gaps(model->y.data(), n, p, q, r, phi.data(), theta.data(), mu,
                                          e, filled);
        } else {
          conditional_residuals_into(model->y.data(), n, p, q, r, phi.data(), theta.data(), mu, e);
        }
        for (int t = 0; t < n; ++t) out[t] = e[t];
        return true;
      }
      case residual_kind::bip: {
        bip_workspace<T> ws;
        vec_t<T> filled;
        if (gaps) {
          bip_residuals_with_gaps(model->y.data(), n, p, q, r, phi.data(), theta.data(), mu, scale,
                                  ws, filled);
        } else {
          bip_residuals_into(model->y.data(), n, p, q, r, phi.data(), theta.data(), mu, scale, ws);
        }
        for (int t = 0; t < n; ++t) out[t] = ws.residuals[t];
        return true;
      }
      case residual_kind::filtered: {
        vec_t<T> u(n), d(n);
        robust_filter_workspace<T> ws;
        robust_filter_into(model->y.data(), n, phi.data(), p, theta.data(), q, mu, state_dim,
                           series_scale, *start_cov, u.data(), d.data(), ws, gaps);
        for (int t = 0; t < n; ++t) out[t] = u[t] * series_scale / d[t];
        return true;
      }
    }
    return false;
  }
};

// Residuals and their Jacobian at params (standard units).
bool residual_jacobian(const residual_functor& functor, const arma_params& params, vector& e,
                       Eigen::MatrixXd& jac) {
  const int k = functor.model->p + functor.model->q + 1;
  const int n = functor.model->n;
  ceres::DynamicAutoDiffCostFunction<residual_functor, k_jet_stride> cost(
      new residual_functor(functor));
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
// (count / 2) log f, with f the solver form (exp(c / n) for mle, SS for ols).
Eigen::MatrixXd classical_covariance(const arma_model& standard, stage_kind stage,
                                     const arma_params& params, double count,
                                     const seasonal_factors& factors) {
  solve_coordinates plain{standard.p, standard.q, false, false};
  plain.seasonal = factors;
  const stage_functor functor(standard, stage, k_nan, plain);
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
// own recursion (for the tau scale of the criteria).
Eigen::MatrixXd robust_covariance(const arma_model& standard, stage_kind stage,
                                  const arma_params& params, double scale, double bip_bound,
                                  vector& residuals, const seasonal_factors& factors) {
  const int k = factors.active() ? factors.count() + 1 : standard.p + standard.q + 1;
  const Eigen::MatrixXd nan_matrix = Eigen::MatrixXd::Constant(k, k, k_nan);
  residual_functor functor{&standard, residual_kind::conditional, scale, 1, 0.0, nullptr};
  functor.gaps = has_missing(standard.y.data(), standard.n);
  Eigen::MatrixXd start_cov;
  if (stage == stage_kind::bmm) {
    // The recursion runs at cb sigma, the loss reads the residuals at sigma.
    functor.kind = residual_kind::bip;
    functor.scale = bip_bound * scale;
  }
  if (stage == stage_kind::ftau) {
    const solve_coordinates plain{standard.p, standard.q, false, false};
    const stage_functor criterion(standard, stage, k_nan, plain);
    functor.kind = residual_kind::filtered;
    functor.state_dim = std::max(standard.p, standard.q + 1);
    // The same series scale and start covariance as the criterion.
    if (functor.gaps) {
      const filter_constants constants =
          robust_filter_constants(standard.y.head(standard.n), functor.state_dim);
      functor.series_scale = constants.scale;
      start_cov = constants.start_cov;
    } else {
      std::vector<double> sorted(standard.y.data(), standard.y.data() + standard.n);
      const double median = median_in_place(sorted.begin(), sorted.end());
      const Eigen::VectorXd centred = standard.y.head(standard.n).array() - median;
      std::vector<double> scratch;
      functor.series_scale = m_scale_of(
          centred.data(), static_cast<std::size_t>(centred.size()),
          [](double v) { return rho_bisquare(v); }, k_bisquare_scale_delta, scratch);
      start_cov =
          robust_autocovariance_matrix(vector(standard.y.head(standard.n)), functor.state_dim,
                                       functor.state_dim, functor.series_scale);
    }
    functor.start_cov = &start_cov;
  }
  vector e;
  Eigen::MatrixXd jac;
  if (!residual_jacobian(functor, params, e, jac)) return nan_matrix;
  const int first = stage == stage_kind::ftau ? 1 : standard.r;
  if (functor.gaps) drop_gap_rows(standard.y, first, e, jac);
  if (factors.active()) {
    jac = (jac *
           expansion_jacobian(factors, factors_of(factors, params.phi, params.theta, params.mu)))
              .eval();
  }
  residuals = e.tail(e.size() - first);
  switch (stage) {
    case stage_kind::s:
      return m_covariance(e, jac, first, scale, opt_s_slopes);
    case stage_kind::mm:
      return m_covariance(e, jac, first, scale, opt_slopes);
    case stage_kind::bmm:
      // Under the BIP model the BIP-MM estimate has the asymptotic covariance
      // of the MM estimate under the ARMA model (Muler, Pena and Yohai 2009):
      // the M-estimator form on the BIP residuals and their Jacobian. (The
      // observed Hessian of the BIP criterion can be indefinite where
      // outliers sit on the descending part of rho_opt, and it keeps the
      // high-leverage rows bulk_rows leaves out.)
      return m_covariance(e, jac, first, scale, opt_slopes);
    case stage_kind::ftau: {
      std::vector<double> scratch;
      const vector tail = e.tail(e.size() - first);
      const double sigma_m = m_scale_to_precision(
          tail.data(), static_cast<std::size_t>(tail.size()),
          [](double v) { return rho_bisquare(v); }, psi_bisquare, k_bisquare_scale_delta, scratch);
      double numerator = 0.0, denominator = 0.0;
      for (Eigen::Index t = 0; t < tail.size(); ++t) {
        const double u = tail[t] / sigma_m;
        numerator += 2.0 * rho_tau_continuous(u) - tau_continuous_slopes(u).psi * u;
        denominator += bisquare_slopes(u).psi * u;
      }
      const double weight = denominator > 0.0 ? numerator / denominator : 0.0;
      return m_covariance(e, jac, first, sigma_m, [weight](double u) {
        const loss_slopes a = bisquare_slopes(u), b = tau_continuous_slopes(u);
        return loss_slopes{weight * a.psi + b.psi, weight * a.derivative + b.derivative};
      });
    }
    default:
      return nan_matrix;
  }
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

void infer_fit(const arma_model& model, const estimate_outcome& outcome, fit_report& report,
               const std::vector<double>& fixed, const seasonal_factors& factors) {
  const int k = factors.active() ? factors.count() + 1 : model.p + model.q + 1;
  const stage_kind stage = stage_of(outcome.fit.result.method);
  int held = 0;
  for (double value : fixed) held += std::isnan(value) ? 0 : 1;
  report.num_params = k + 1 - held;
  report.criterion_scale = stage_has_fixed_scale(stage) ? outcome.scale : k_nan;

  const unit_change units = standardising_units(model);
  const arma_model standard = standardised(model, units);
  const arma_params params = to_standard(outcome.fit.params, units);
  // The observed values (mle skips missing ones).
  const double n = static_cast<double>(observed_count(model.y.head(model.n)));
  // The conditional residuals (t >= r) at observed values.
  const double residual_count =
      static_cast<double>(model.n - model.r) -
      static_cast<double>(model.n - observed_count(model.y.head(model.n))) +
      static_cast<double>(model.r - observed_count(model.y.head(model.r)));

  Eigen::MatrixXd covariance;
  switch (stage) {
    case stage_kind::mle: {
      covariance = classical_covariance(standard, stage, params, n, factors);
      const double c = outcome.fit.result.final_cost;
      report.loglik = -0.5 * n * (1.0 + k_log_two_pi) - 0.5 * (c - n * std::log(n));
      break;
    }
    case stage_kind::ols: {
      covariance = classical_covariance(standard, stage, params, residual_count, factors);
      const double ss = outcome.fit.result.final_cost;
      report.loglik = -0.5 * residual_count * (1.0 + k_log_two_pi + std::log(ss / residual_count));
      break;
    }
    default: {
      const double scale = stage == stage_kind::ftau ? k_nan : outcome.scale / units.scale;
      vector residuals;
      covariance =
          robust_covariance(standard, stage, params, scale, outcome.bip_bound, residuals, factors);
      if ((stage == stage_kind::mm && report.method != "mm") ||
          (stage == stage_kind::bmm && outcome.bip_bound != 1.0)) {
        // bip_mm returned its MM refinement (or the robust road its tightly
        // bounded BIP-MM fit): its criterion still reads the BIP residuals at
        // the same scale and bound, so that every order of a comparison is
        // judged on the same recursion that stops outliers from propagating,
        // whichever refinement won.
        bip_workspace<double> ws;
        if (has_missing(standard.y.data(), standard.n)) {
          // The residuals at the observed values only (tau_scale skips NaN).
          vector filled;
          bip_residuals_with_gaps(standard.y.data(), standard.n, standard.p, standard.q, standard.r,
                                  params.phi.data(), params.theta.data(), params.mu, scale, ws,
                                  filled);
          for (int t = 0; t < standard.n; ++t)
            if (std::isnan(standard.y[t])) ws.residuals[t] = k_nan;
        } else {
          bip_residuals_into(standard.y.data(), standard.n, standard.p, standard.q, standard.r,
                             params.phi.data(), params.theta.data(), params.mu, scale, ws);
        }
        residuals = ws.residuals.tail(standard.n - standard.r);
      }
      // The tau scale in the caller's units.
      const double tau = tau_scale(residuals) * units.scale;
      report.loglik = -0.5 * n * (1.0 + k_log_two_pi + 2.0 * std::log(tau));
      break;
    }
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
