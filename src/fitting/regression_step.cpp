/*
 * Reduces regression with ARMA errors to least squares on residual columns. The two whitening
 * functions run one linear recursion over the series and over each regressor, giving a matrix with
 * the series in column 0 and the design after it. The gaussian and robust steps read that layout
 * and tell undefined rows by their being zero in every column, so the zeros must survive up to
 * that point. The least absolute deviations fit works on the series and regressors themselves,
 * before any recursion.
 */
#include "fitting/regression_step.hpp"

#include <Eigen/Cholesky>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels/conditional_residuals.hpp"
#include "kernels/gap_recursions.hpp"
#include "kernels/integrated_kalman_filter.hpp"
#include "kernels/losses.hpp"
#include "kernels/steady_state_innovations.hpp"

namespace quorvex {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
// A cap, not a failure: a loop that reaches it goes on with its last coefficients.
constexpr int k_reweighting_rounds = 200;
// Relative to 1 + max |gamma|: with a largest coefficient of 3, a round must move none by more
// than 4e-12.
constexpr double k_reweighting_tolerance = 1e-12;
// Residuals of least absolute deviations below this share of their median
// absolute value are weighted as if they were that large (the weight 1 / |r|
// has no bound at zero).
constexpr double k_lad_floor = 1e-6;

// (E'WE)^{-1} E'W e by a pivoted QR of sqrt(W) E; false for a singular design.
bool weighted_least_squares(const Eigen::MatrixXd& e_design, const vector& target,
                            const vector& weights, vector& gamma) {
  // Ordinary least squares on rows scaled by sqrt(w) minimises the sum of w r^2. Weights must not
  // be negative; a zero weight turns its row into zeros, which take no part.
  const vector root = weights.cwiseSqrt();
  const Eigen::MatrixXd a = root.asDiagonal() * e_design;
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
  // This also catches too few rows of nonzero weight, not only collinear regressors.
  if (qr.rank() < e_design.cols()) return false;
  gamma = qr.solve(root.cwiseProduct(target));
  return gamma.allFinite();
}

Eigen::MatrixXd inverse_cross_product(const Eigen::MatrixXd& e_design, const vector& rows) {
  const Eigen::MatrixXd cross = e_design.transpose() * rows.asDiagonal() * e_design;
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(cross);
  const Eigen::Index k = cross.rows();
  // Written as a negated comparison so that a NaN pivot fails too. The NaN matrix lets a caller
  // keep its coefficients while marking their covariance as undefined.
  if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().minCoeff() > 0.0)) {
    return Eigen::MatrixXd::Constant(k, k, k_nan);
  }
  return ldlt.solve(Eigen::MatrixXd::Identity(k, k));
}

}  // namespace

bool whitened_columns(const vector& w, const Eigen::MatrixXd& z, const vector& phi,
                      const vector& theta, regression_recursion recursion, Eigen::MatrixXd& out) {
  const int n = static_cast<int>(w.size()), p = static_cast<int>(phi.size()),
            q = static_cast<int>(theta.size());
  const Eigen::Index k = z.cols();
  out.resize(n, k + 1);
  vector column(n);
  vec_t<double> residuals, filled;
  kalman_workspace<double> ws;
  const bool gaps = has_missing(w.data(), n);
  // The order handed to the Kalman filter; an ARMA(1,1) gives max(1, 2) = 2, while the conditional
  // recursions below take max(p, q) = 1.
  const int m = std::max(p, q + 1);
  for (Eigen::Index j = 0; j <= k; ++j) {
    for (int t = 0; t < n; ++t) {
      // The columns carry the series' gaps.
      column[t] = j == 0 ? w[t] : (std::isnan(w[t]) ? k_nan : z(t, j - 1));
    }
    if (recursion == regression_recursion::kalman) {
      residuals.resize(n);
      double sum_log_f = 0.0;
      // The mean is 0.0 for every column: subtracting another mean from each would break the
      // linearity that the regression on these columns rests on. The log determinant is not needed
      // here and is dropped.
      if (!steady_state_innovations(column.data(), n, phi.data(), p, theta.data(), q, 0.0, m,
                                    residuals.data(), sum_log_f, ws)) {
        return false;
      }
    } else if (gaps) {
      // Zero in every column at a gap: a row the steps leave out.
      conditional_residuals_with_gaps(column.data(), n, p, q, std::max(p, q), phi.data(),
                                      theta.data(), 0.0, residuals, filled);
    } else {
      conditional_residuals_into(column.data(), n, p, q, std::max(p, q), phi.data(), theta.data(),
                                 0.0, residuals);
    }
    out.col(j) = residuals;
  }
  return out.allFinite();
}

bool levels_whitened_columns(const vector& y, const Eigen::MatrixXd& x, bool constant,
                             const vector& phi, const vector& theta, const vector& c,
                             Eigen::MatrixXd& out) {
  const int n = static_cast<int>(y.size()), p = static_cast<int>(phi.size()),
            q = static_cast<int>(theta.size()), r = static_cast<int>(c.size());
  const Eigen::Index k = x.cols(), offset = constant ? 1 : 0;
  // The filter's callback writes observed steps only, so the zeros set here are what marks gaps
  // and diffuse steps as undefined rows.
  out.setZero(n, k + offset + 1);
  const integrated_kalman_form<double> form{phi.data(), p, theta.data(), q, 0.0, std::max(p, q + 1),
                                            c.data(),   r};
  integrated_kalman_workspace<double> ws;
  vector column(n);
  for (Eigen::Index j = 0; j < out.cols(); ++j) {
    if (j == 0) {
      column = y;
    } else if (j == 1 && constant) {
      for (int t = 0; t < n; ++t) {
        double level = 1.0;
        // Levels before the start count as zero, and l < t keeps the index from going below 0.
        // With c = (1) the levels are 1, 2, 3; with c = (2, -1) they are 1, 3, 6.
        for (int l = 0; l < r && l < t; ++l) level += c[l] * column[t - 1 - l];
        column[t] = level;
      }
    } else {
      column = x.col(j - 1 - offset);
    }
    // The gaps go in only after the drift's levels are complete: the recursion above reads its own
    // earlier values, and one NaN would spread to later levels.
    for (int t = 0; t < n; ++t)
      if (std::isnan(y[t])) column[t] = k_nan;
    const int diffuse = integrated_kalman_filter(
        column.data(), n, form, ws, [&](int t, integrated_step kind, double v, double f, double) {
          if (kind == integrated_step::observed) out(t, j) = v / std::sqrt(f);
        });
    if (diffuse < 0) return false;
  }
  return out.allFinite();
}

regression_step gaussian_regression_step(const Eigen::MatrixXd& whitened) {
  regression_step out;
  const Eigen::Index n = whitened.rows(), k = whitened.cols() - 1;
  const Eigen::MatrixXd e_design = whitened.rightCols(k);
  const vector target = whitened.col(0);
  const vector ones = vector::Ones(n);
  if (!weighted_least_squares(e_design, target, ones, out.gamma)) return out;
  Eigen::Index defined = 0;
  for (Eigen::Index t = 0; t < n; ++t) defined += whitened.row(t).cwiseAbs().maxCoeff() > 0.0;
  // Divides by the defined rows with no deduction for the k coefficients: 100 rows with 4
  // undefined divide by 96. The floor of 1 avoids a division by zero.
  const double variance = (target - e_design * out.gamma).squaredNorm() /
                          static_cast<double>(std::max<Eigen::Index>(defined, 1));
  // Weights of one suffice, since undefined rows are zero and add nothing to E'E.
  out.covariance = variance * inverse_cross_product(e_design, ones);
  out.ok = true;
  return out;
}

regression_step robust_regression_step(const Eigen::MatrixXd& whitened, double scale,
                                       const vector& gamma_start) {
  regression_step out;
  const Eigen::Index n = whitened.rows(), k = whitened.cols() - 1;
  // The negated test turns away a NaN scale as well as zero and negative ones; ok stays false.
  if (!(scale > 0.0) || !std::isfinite(scale)) return out;
  const Eigen::MatrixXd e_design = whitened.rightCols(k);
  const vector target = whitened.col(0);
  // Rows the recursion defines: a pre-sample row is zero in every column.
  vector defined(n);
  for (Eigen::Index t = 0; t < n; ++t) defined[t] = whitened.row(t).cwiseAbs().maxCoeff() > 0.0;
  vector gamma = gamma_start, weights(n);
  for (int round = 0; round < k_reweighting_rounds; ++round) {
    const vector u = (target - e_design * gamma) / scale;
    for (Eigen::Index t = 0; t < n; ++t) {
      // Taking the quadratic branch for small |u| also avoids 0 / 0 at a residual of exactly zero.
      const double a = std::abs(u[t]);
      // psi_opt(u) / u is 1 where rho_opt is quadratic (|u| <= 2).
      weights[t] = defined[t] * (a <= 2.0 ? 1.0 : psi_opt(u[t]) / u[t]);
    }
    vector next;
    // Rejected rows have weight zero, so a design that was regular at the start can become
    // singular in a later round; the whole step then fails.
    if (!weighted_least_squares(e_design, target, weights, next)) return out;
    const double change = (next - gamma).cwiseAbs().maxCoeff();
    gamma = next;
    if (change <= k_reweighting_tolerance * (1.0 + gamma.cwiseAbs().maxCoeff())) break;
  }
  // The sandwich over the rows the loss does not reject (psi' != 0 or psi != 0).
  const vector u = (target - e_design * gamma) / scale;
  double psi_squares = 0.0, slopes = 0.0;
  vector kept(n);
  Eigen::Index count = 0;
  for (Eigen::Index t = 0; t < n; ++t) {
    const double psi = psi_opt(u[t]), slope = detail::psi_opt_derivative(u[t]);
    kept[t] = defined[t] * (psi != 0.0 || slope != 0.0 ? 1.0 : 0.0);
    if (kept[t] == 0.0) continue;
    psi_squares += psi * psi;
    slopes += slope;
    ++count;
  }
  out.gamma = gamma;
  // The slopes of rows where psi falls back to zero are negative, so their sum need not be
  // positive. Without these checks the factor could divide by zero or lose its meaning.
  if (count > k && slopes > 0.0) {
    const double m = static_cast<double>(count);
    // With scale 2, 102 kept rows, k = 2, psi_squares 90 and slopes 81.6, this is 4 * 0.9 / 0.8^2
    // = 5.625.
    const double factor = scale * scale * (psi_squares / (m - static_cast<double>(k))) /
                          ((slopes / m) * (slopes / m));
    out.covariance = factor * inverse_cross_product(e_design, kept);
  } else {
    // The coefficients still stand and ok is still set, so a caller must check the covariance for
    // NaN itself.
    out.covariance = Eigen::MatrixXd::Constant(k, k, k_nan);
  }
  out.ok = true;
  return out;
}

vector least_absolute_deviations(const vector& w, const Eigen::MatrixXd& z) {
  const Eigen::Index n = w.size();
  vector observed(n), target(n);
  for (Eigen::Index t = 0; t < n; ++t) {
    observed[t] = std::isnan(w[t]) ? 0.0 : 1.0;
    // A zero weight alone would not remove a gap, because 0 times NaN is NaN; the target needs a
    // finite placeholder.
    target[t] = std::isnan(w[t]) ? 0.0 : w[t];
  }
  vector gamma;
  // A singular design gives zeros and no failure flag, so the caller still has a finite start.
  if (!weighted_least_squares(z, target, observed, gamma)) return vector::Zero(z.cols());
  vector weights(n);
  for (int round = 0; round < k_reweighting_rounds; ++round) {
    const vector r = (target - z * gamma).cwiseAbs();
    std::vector<double> sizes;
    for (Eigen::Index t = 0; t < n; ++t)
      if (observed[t] > 0.0) sizes.push_back(r[t]);
    // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3. The sizes
    // are not empty here, since without observed rows the first fit has already failed.
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    // A median of 0.5 gives a floor of 5e-7, so no weight exceeds 2e6. The 1e-300 keeps weights
    // finite when the median itself is zero, as when half the rows are fitted exactly.
    const double floor = std::max(k_lad_floor * sizes[sizes.size() / 2], 1e-300);
    // Weighting r^2 by 1 / |r| makes each term |r|, so the repeated least squares approaches the
    // least absolute deviations fit.
    for (Eigen::Index t = 0; t < n; ++t) weights[t] = observed[t] / std::max(r[t], floor);
    vector next;
    // A later singular round keeps the last good coefficients instead of falling back to zeros.
    if (!weighted_least_squares(z, target, weights, next)) break;
    const double change = (next - gamma).cwiseAbs().maxCoeff();
    gamma = next;
    if (change <= 1e-9 * (1.0 + gamma.cwiseAbs().maxCoeff())) break;
  }
  return gamma;
}

}  // namespace quorvex
