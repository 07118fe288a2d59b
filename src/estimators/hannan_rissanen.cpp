// Hannan-Rissanen starting values.
//
// Stage 1: a long autoregression of order m = 2 max(p, q) + 1 on the series
// centred at the mean of its first n values gives residuals e_t, estimates of
// the innovations.
// Stage 2: regress c_t on c_{t-1..t-p} and e_{t-1..t-q}; its coefficients are
// (phi, theta) with the library's plus sign on the MA part. Both are solved by
// Householder QR without pivoting; a wide design (fewer rows than columns)
// leaves the trailing coefficients at zero, which is what Eigen's solve does.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <quorvex/estimators.hpp>
#include <quorvex/interruption.hpp>

#include "records/model_checks.hpp"

namespace quorvex {

arma_fit hannan_rissanen(const arma_model& model) {
  check_model(model);
  check_estimation_limits(model);
  check_hannan_rissanen_length(model);

  const Eigen::Index n = model.n, p = model.p, q = model.q;
  const double ybar = model.y.head(n).sum() / static_cast<double>(n);
  const Eigen::Index m = 2 * std::max(p, q) + 1;
  const Eigen::Index s = std::max(p, q) + 1;
  const double* y = model.y.data();

  // The regression coefficients do not depend on the unit of the series, so
  // the centred values are divided by their largest magnitude: squares and
  // products of data near the top of the double range would overflow.
  double largest = 0.0;
  for (Eigen::Index t = 0; t < n; ++t) largest = std::max(largest, std::abs(y[t] - ybar));
  const double unit = std::isfinite(largest) && largest > 0.0 ? largest : 1.0;

  // c_k = (y_{m+k} - ybar) / unit; column j of X is lag j + 1 of c.
  const Eigen::Index rows1 = n - m;
  Eigen::VectorXd c(rows1);
  Eigen::MatrixXd x(rows1, m);
  for (Eigen::Index k = 0; k < rows1; ++k) {
    c[k] = (y[m + k] - ybar) / unit;
    for (Eigen::Index j = 0; j < m; ++j) x(k, j) = (y[m + k - 1 - j] - ybar) / unit;
  }
  // The two QR solves cannot be stopped part-way; a stop request is seen
  // before and after each (O(n m^2) work, well under a second at n = 10^6).
  interruption_point(rows1 * m);
  const Eigen::VectorXd a = x.householderQr().solve(c);
  interruption_point(rows1 * m * m);
  const Eigen::VectorXd e = c - x * a;

  // Row i regresses c_{s+i} on its AR lags and the lagged stage-1 residuals.
  const Eigen::Index rows2 = rows1 - s;
  Eigen::MatrixXd z(rows2, p + q);
  Eigen::VectorXd w(rows2);
  for (Eigen::Index i = 0; i < rows2; ++i) {
    for (Eigen::Index j = 0; j < p; ++j) z(i, j) = c[s - 1 - j + i];
    for (Eigen::Index j = 0; j < q; ++j) z(i, p + j) = e[s - 1 - j + i];
    w[i] = c[s + i];
  }
  Eigen::VectorXd b = Eigen::VectorXd::Zero(p + q);
  if (rows2 > 0 && p + q > 0) b = z.householderQr().solve(w);
  interruption_point(rows2 * (p + q) * (p + q));

  arma_params params(b.head(p), b.segment(p, q), ybar);
  return arma_fit(model, std::move(params),
                  estimation_result(estimation_method::hannan_rissanen, true, 0.0, ""));
}

}  // namespace quorvex
