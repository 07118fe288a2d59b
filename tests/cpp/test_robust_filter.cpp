// Robust filter: the clipped start covariance, the filter against a plain
// dense-matrix implementation of the same recursion, the closed-form cases
// (white noise, AR(1) start, a zero error, n = 1), the bound on the effect of
// an outlier, non-finite errors, and the jet form against the double form and
// central finite differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "arma_series.hpp"
#include "kernels/jet.hpp"
#include "kernels/robust_filter.hpp"

namespace quorvex {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The library's normal distribution over the 32-bit Twister, burn-in 100.
VectorXd simulate_arma(const std::vector<double>& phi, const std::vector<double>& theta, double mu,
                       int n, unsigned seed) {
  return quorvex_test::simulate_arma(phi, theta, mu, n, seed, 1.0, 100,
                                     quorvex_test::normal_stream::library_32);
}

double sorted_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size();
  return m % 2 ? v[m / 2] : 0.5 * (v[m / 2 - 1] + v[m / 2]);
}

// The recursion exactly as written with dense matrices: F, g, c built in
// full, alpha- = F alpha + c, P- = F P F' + s^2 g g', and so on.
struct dense_result {
  VectorXd u, d;
  VectorXd alpha;
  MatrixXd cov;
};

dense_result dense_filter(const VectorXd& y, const VectorXd& phi, const VectorXd& theta, double mu,
                          int k, double s, const MatrixXd& start) {
  const int n = static_cast<int>(y.size()), p = static_cast<int>(phi.size()),
            q = static_cast<int>(theta.size());
  MatrixXd F = MatrixXd::Zero(k, k);
  for (int i = 0; i < p; ++i) F(i, 0) = phi[i];
  for (int i = 0; i + 1 < k; ++i) F(i, i + 1) = 1.0;
  VectorXd g = VectorXd::Zero(k);
  g[0] = 1.0;
  for (int j = 0; j < q; ++j) g[j + 1] = theta[j];
  VectorXd c = VectorXd::Zero(k);
  c[0] = p == 0 ? mu : (1.0 - phi.sum()) * mu;

  dense_result out{VectorXd::Zero(n), VectorXd::Ones(n), VectorXd::Zero(k), start};
  for (int t = 1; t < n; ++t) {
    const VectorXd ap = F * out.alpha + c;
    const MatrixXd pp = F * out.cov * F.transpose() + s * s * g * g.transpose();
    const double d = std::sqrt(pp(0, 0));
    out.d[t] = d;
    out.u[t] = y[t] - ap[0];
    const double r = out.u[t] / d;
    const double psi = std::abs(r) <= 1.55 ? r : (r > 0 ? 1.55 : -1.55);
    const VectorXd col = pp.col(0);
    out.alpha = ap + psi * col / d;
    const double w = r == 0.0 ? 0.0 : psi / r;
    out.cov = pp - w * col * col.transpose() / (d * d);
  }
  return out;
}

// gamma(l) of the deviations clipped at 1.345 scale units, written with Eigen
// dot products.
MatrixXd reference_autocovariance(const VectorXd& x, int rows, int cols, double scale = 1.0) {
  const int m = static_cast<int>(x.size());
  const double med = sorted_median(std::vector<double>(x.data(), x.data() + m));
  const double bound = 1.345 * scale;
  const VectorXd h = (x.array() - med).cwiseMax(-bound).cwiseMin(bound);
  MatrixXd out(rows, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const int lag = std::abs(i - j);
      out(i, j) = lag >= m ? 0.0 : h.head(m - lag).dot(h.tail(m - lag)) / (m - lag);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Start covariance

TEST(RobustAutocovariance, HandWorkedClippedExample) {
  // Median 0 (sorted: -10, 0, 0, 0.5, 10); h = (0, 1.345, -1.345, 0.5, 0).
  const VectorXd x = (VectorXd(5) << 0.0, 10.0, -10.0, 0.5, 0.0).finished();
  const double c = 1.345;
  const double g0 = (2 * c * c + 0.25) / 5;
  const double g1 = (-c * c - 0.5 * c) / 4;  // pairs (h1,h2), (h2,h3)
  const double g2 = 0.5 * c / 3;             // pairs (h0,h2), (h1,h3), (h2,h4)
  const MatrixXd m = robust_autocovariance_matrix(x, 3, 3);
  const MatrixXd expected = (MatrixXd(3, 3) << g0, g1, g2, g1, g0, g1, g2, g1, g0).finished();
  EXPECT_LT((m - expected).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(RobustAutocovariance, WithinClipRangeGivesOrdinaryAutocovariancesAboutTheMedian) {
  // Even length, so the median is the mean of the two middle values; every
  // deviation is below 1.345 so nothing is clipped.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> unif(2.0, 4.0);
  VectorXd x(40);
  for (int t = 0; t < 40; ++t) x[t] = unif(gen);
  const double med = sorted_median(std::vector<double>(x.data(), x.data() + 40));
  ASSERT_LE((x.array() - med).abs().maxCoeff(), 1.345);

  const MatrixXd m = robust_autocovariance_matrix(x, 4, 4);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const int lag = std::abs(i - j);
      double sum = 0.0;
      for (int t = 0; t + lag < 40; ++t) sum += (x[t] - med) * (x[t + lag] - med);
      EXPECT_NEAR(m(i, j), sum / (40 - lag), 1e-13) << i << "," << j;
    }
  }
}

TEST(RobustAutocovariance, RectangularAndLagsBeyondTheSeriesAreZero) {
  const VectorXd x = (VectorXd(3) << 1.0, 3.0, 2.0).finished();
  const MatrixXd m = robust_autocovariance_matrix(x, 2, 5);
  const MatrixXd ref = reference_autocovariance(x, 2, 5);
  ASSERT_EQ(m.rows(), 2);
  ASSERT_EQ(m.cols(), 5);
  EXPECT_LT((m - ref).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_EQ(m(0, 3), 0.0);
  EXPECT_EQ(m(0, 4), 0.0);
  EXPECT_EQ(m(1, 4), 0.0);
  EXPECT_EQ(robust_autocovariance_matrix(VectorXd(), 2, 2), MatrixXd::Zero(2, 2));
}

TEST(RobustAutocovariance, NanDeviationIsClippedDownward) {
  // |NaN| <= 1.345 fails and NaN > 0 fails, so the deviation becomes -1.345.
  const VectorXd x = (VectorXd(3) << 0.0, nan, 0.0).finished();
  const MatrixXd m = robust_autocovariance_matrix(x, 1, 1);
  EXPECT_NEAR(m(0, 0), 1.345 * 1.345 / 3, 1e-15);
}

// ---------------------------------------------------------------------------
// Filter against the dense recursion

struct order_case {
  std::vector<double> phi, theta;
  int extra_dim;  // k above max(p, q + 1)
};

TEST(RobustFilter, MatchesDenseRecursion) {
  const std::vector<order_case> cases = {
      {{}, {}, 0},
      {{0.6}, {}, 0},
      {{0.5}, {0.4}, 0},
      {{0.5, -0.3}, {}, 0},
      {{}, {0.5, 0.2}, 0},
      {{0.4, 0.2}, {-0.3, 0.25}, 0},
      {{0.3, 0.1, 0.2}, {0.5}, 0},
      {{0.5}, {0.4}, 2},
  };
  for (const auto& c : cases) {
    VectorXd y = simulate_arma(c.phi, c.theta, 2.0, 200, 11);
    y[50] += 30.0;  // one outlier, so the clipped branch is exercised too
    y[120] -= 25.0;
    const VectorXd phi = Eigen::Map<const VectorXd>(c.phi.data(), c.phi.size());
    const VectorXd theta = Eigen::Map<const VectorXd>(c.theta.data(), c.theta.size());
    const int p = static_cast<int>(phi.size()), q = static_cast<int>(theta.size());
    const int k = std::max(p, q + 1) + c.extra_dim;
    const double s = 0.9;

    // Same start for both, so any difference comes from the recursion; the
    // sparse products have at most two non-zero terms per entry and agree
    // with the dense ones to rounding (bitwise without contracted multiply-adds).
    const MatrixXd start = robust_autocovariance_matrix(y, k, k, s);
    EXPECT_LT((start - reference_autocovariance(y, k, k, s)).cwiseAbs().maxCoeff(), 1e-14);
    const dense_result ref = dense_filter(y, phi, theta, 1.8, k, s, start);

    const auto [u, d] = robust_filter(y, phi, theta, 1.8, k, s);
    const double tol = 1e-13;
    EXPECT_LT((u - ref.u).cwiseAbs().maxCoeff(), tol) << "p=" << p << " q=" << q;
    EXPECT_LT((d - ref.d).cwiseAbs().maxCoeff(), tol) << "p=" << p << " q=" << q;

    robust_filter_workspace<double> ws;
    VectorXd u2(y.size()), d2(y.size());
    robust_filter_into(y.data(), y.size(), phi.data(), p, theta.data(), q, 1.8, k, s, start,
                       u2.data(), d2.data(), ws);
    EXPECT_LT((ws.alpha - ref.alpha).cwiseAbs().maxCoeff(), tol);
    EXPECT_LT((ws.cov - ref.cov).cwiseAbs().maxCoeff(), tol);
    // A second run through the same workspace gives the same numbers.
    VectorXd u3(y.size()), d3(y.size());
    robust_filter_into(y.data(), y.size(), phi.data(), p, theta.data(), q, 1.8, k, s, start,
                       u3.data(), d3.data(), ws);
    EXPECT_EQ(u2, u3);
    EXPECT_EQ(d2, d3);
  }
}

// ---------------------------------------------------------------------------
// Closed-form cases

TEST(RobustFilter, WhiteNoiseErrorsAreDeviationsFromMuAndDEqualsS) {
  VectorXd y = simulate_arma({}, {}, 5.0, 60, 3);
  y[10] = 1e6;  // clipped in the start covariance and in the filter: no effect
  y[11] = -40.0;
  const double mu = 4.7, s = 1.3;
  const auto [u, d] = robust_filter(y, VectorXd(), VectorXd(), mu, 1, s);
  EXPECT_EQ(u[0], 0.0);
  EXPECT_EQ(d[0], 1.0);
  for (int t = 1; t < 60; ++t) {
    EXPECT_DOUBLE_EQ(u[t], y[t] - mu) << t;
    EXPECT_DOUBLE_EQ(d[t], s) << t;
  }
}

TEST(RobustFilter, Ar1FirstStepUsesTheClippedVarianceAsStart) {
  const VectorXd y = (VectorXd(4) << 0.0, 3.0, -0.5, 1.0).finished();
  const double phi = 0.6, s = 0.8;
  // Median 0.5; deviations (-0.5, 2.5, -1, 0.5) clipped at 1.345 s = 1.076:
  // (-0.5, 1.076, -1, 0.5), and gamma(0) is the mean of their squares.
  const double c = 1.345 * s;
  const double g0 = (0.25 + c * c + 1.0 + 0.25) / 4;
  const auto [u, d] = robust_filter(y, (VectorXd(1) << phi).finished(), VectorXd(), 0.0, 1, s);
  EXPECT_NEAR(d[1], std::sqrt(phi * phi * g0 + s * s), 1e-15);
  EXPECT_EQ(u[1], 3.0);  // alpha starts at zero and mu = 0
}

TEST(RobustFilter, SingleObservationIsNotFiltered) {
  const VectorXd y = (VectorXd(1) << 7.0).finished();
  const auto [u, d] = robust_filter(y, (VectorXd(1) << 0.5).finished(),
                                    (VectorXd(1) << 0.3).finished(), 1.0, 2, 1.0);
  ASSERT_EQ(u.size(), 1);
  EXPECT_EQ(u[0], 0.0);
  EXPECT_EQ(d[0], 1.0);
  const auto [u0, d0] = robust_filter(VectorXd(), VectorXd(), VectorXd(), 1.0, 1, 1.0);
  EXPECT_EQ(u0.size(), 0);
  EXPECT_EQ(d0.size(), 0);
}

TEST(RobustFilter, ZeroErrorLeavesCovarianceUnchangedNonZeroErrorAppliesFullUpdate) {
  // ARMA(1, 1), mu = 0: the first prediction is alpha- = 0, so y_1 = 0 gives
  // an exactly zero error.
  const VectorXd phi = (VectorXd(1) << 0.5).finished();
  const VectorXd theta = (VectorXd(1) << 0.4).finished();
  const MatrixXd start = (MatrixXd(2, 2) << 2.0, 0.3, 0.3, 1.5).finished();
  const double s = 0.7;
  robust_filter_workspace<double> ws;
  VectorXd u(2), d(2);

  const VectorXd zero_error = (VectorXd(2) << 5.0, 0.0).finished();
  robust_filter_into(zero_error.data(), 2, phi.data(), 1, theta.data(), 1, 0.0, 2, s, start,
                     u.data(), d.data(), ws);
  EXPECT_EQ(u[1], 0.0);
  EXPECT_EQ(ws.cov, ws.cov_pred);
  EXPECT_EQ(ws.alpha, ws.alpha_pred);

  // A small non-zero error: weight 1, P = P- - p p' / P-[0][0].
  const VectorXd small_error = (VectorXd(2) << 5.0, 1e-3).finished();
  robust_filter_into(small_error.data(), 2, phi.data(), 1, theta.data(), 1, 0.0, 2, s, start,
                     u.data(), d.data(), ws);
  // By hand: F P F' has (0,0) = 0.25*2 + 2*0.5*0.3 + 1.5 = 2.3, (0,1) = (1,0) = 0,
  // (1,1) = 0; plus s^2 g g' with g = (1, 0.4).
  const double p00 = 2.3 + s * s, p01 = s * s * 0.4, p11 = s * s * 0.16;
  EXPECT_NEAR(ws.cov_pred(0, 0), p00, 1e-15);
  EXPECT_NEAR(ws.cov_pred(0, 1), p01, 1e-15);
  EXPECT_NEAR(ws.cov_pred(1, 1), p11, 1e-15);
  EXPECT_NEAR(ws.cov(0, 0), 0.0, 1e-15);
  EXPECT_NEAR(ws.cov(0, 1), 0.0, 1e-15);
  EXPECT_NEAR(ws.cov(1, 1), p11 - p01 * p01 / p00, 1e-15);
  EXPECT_NEAR(ws.alpha[1], p01 / p00 * 1e-3, 1e-18);
}

TEST(RobustFilter, IsolatedOutlierMovesTheStateByAtMostTheHuberBound) {
  const VectorXd phi = (VectorXd(2) << 0.5, -0.2).finished();
  const VectorXd theta = (VectorXd(2) << 0.4, 0.3).finished();
  const int k = 3, t0 = 80;
  const VectorXd clean = simulate_arma({0.5, -0.2}, {0.4, 0.3}, 0.0, 150, 5);
  const MatrixXd start = robust_autocovariance_matrix(clean, k, k);

  std::vector<VectorXd> next_error;
  for (double size : {1e3, 1e6, 1e9}) {
    VectorXd y = clean;
    y[t0] += size;
    // Run up to and including the outlier, then inspect the last step.
    robust_filter_workspace<double> ws;
    VectorXd u(t0 + 1), d(t0 + 1);
    robust_filter_into(y.data(), t0 + 1, phi.data(), 2, theta.data(), 2, 0.0, k, 1.0, start,
                       u.data(), d.data(), ws);
    EXPECT_GT(std::abs(u[t0]), 0.9 * size);
    for (int i = 0; i < k; ++i) {
      const double bound = 1.55 * std::abs(ws.cov_pred(i, 0)) / d[t0];
      const double move = std::abs(ws.alpha[i] - ws.alpha_pred[i]);
      EXPECT_LE(move, bound * (1 + 1e-14)) << "size " << size << " component " << i;
      EXPECT_NEAR(move, bound, 1e-12 * bound);  // the bound is reached: psi = 1.55
    }
    const auto [uf, df] = robust_filter(y, phi, theta, 0.0, k, 1.0);
    next_error.push_back(uf);
  }
  // The state update is the same for every outlier size, so the next
  // prediction error is identical; later errors differ only through the
  // covariance weight 1.55 / |r|.
  EXPECT_EQ(next_error[0][t0 + 1], next_error[1][t0 + 1]);
  EXPECT_EQ(next_error[1][t0 + 1], next_error[2][t0 + 1]);
  const auto [u_clean, d_clean] = robust_filter(clean, phi, theta, 0.0, k, 1.0);
  EXPECT_LT(std::abs(next_error[2][t0 + 1] - u_clean[t0 + 1]), 5.0);
  for (int t = t0 + 2; t < 150; ++t) EXPECT_TRUE(std::isfinite(next_error[2][t]));
}

TEST(RobustFilter, NanErrorCountsAsNonZero) {
  // A NaN observation gives r = NaN: psi = -1.55 keeps the state finite, but
  // the weight psi / r is NaN and so is the covariance from then on.
  VectorXd y = simulate_arma({0.5}, {}, 0.0, 20, 9);
  y[10] = nan;
  const auto [u, d] = robust_filter(y, (VectorXd(1) << 0.5).finished(), VectorXd(), 0.0, 1, 1.0);
  EXPECT_TRUE(std::isnan(u[10]));
  EXPECT_TRUE(std::isfinite(d[10]));
  EXPECT_TRUE(std::isfinite(u[11]));
  EXPECT_TRUE(std::isnan(d[11]));
}

TEST(RobustFilter, StateDimensionBelowTheOrdersIsRejected) {
  const VectorXd y = VectorXd::Ones(5);
  const VectorXd two = (VectorXd(2) << 0.1, 0.2).finished();
  EXPECT_THROW(robust_filter(y, two, VectorXd(), 0.0, 1, 1.0), std::invalid_argument);
  EXPECT_THROW(robust_filter(y, VectorXd(), two, 0.0, 2, 1.0), std::invalid_argument);
  EXPECT_THROW(robust_filter(y, VectorXd(), VectorXd(), 0.0, -1, 1.0), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Jet form

TEST(RobustFilter, JetMatchesDoubleAndFiniteDifferences) {
  // ARMA(1, 2): four parameters (phi_1, theta_1, theta_2, mu), one per partial.
  VectorXd y = simulate_arma({0.6}, {0.3, -0.2}, 1.0, 120, 21);
  y[40] += 12.0;  // clipped steps carry zero derivative through psi
  const std::vector<double> x0 = {0.55, 0.25, -0.15, 0.9};
  const int k = 3;
  const double s = 1.1;

  const auto run_double = [&](const std::vector<double>& x) {
    return robust_filter(y, (VectorXd(1) << x[0]).finished(),
                         (VectorXd(2) << x[1], x[2]).finished(), x[3], k, s);
  };
  vec_t<jet> phi(1), theta(2);
  phi[0] = jet(x0[0], 0);
  theta[0] = jet(x0[1], 1);
  theta[1] = jet(x0[2], 2);
  const jet mu(x0[3], 3);
  const auto [uj, dj] = robust_filter(y, phi, theta, mu, k, s);
  const auto [ud, dd] = run_double(x0);

  for (int t = 0; t < y.size(); ++t) {
    EXPECT_NEAR(uj[t].a, ud[t], 1e-13);
    EXPECT_NEAR(dj[t].a, dd[t], 1e-13);
  }
  const double h = 1e-6;
  for (int i = 0; i < 4; ++i) {
    std::vector<double> xp = x0, xm = x0;
    xp[i] += h;
    xm[i] -= h;
    const auto [up, dp] = run_double(xp);
    const auto [um, dm] = run_double(xm);
    for (int t = 0; t < y.size(); ++t) {
      const double fd_u = (up[t] - um[t]) / (2 * h);
      const double fd_d = (dp[t] - dm[t]) / (2 * h);
      EXPECT_NEAR(uj[t].v[i], fd_u, 1e-6 * (1 + std::abs(fd_u))) << "u t=" << t << " i=" << i;
      EXPECT_NEAR(dj[t].v[i], fd_d, 1e-6 * (1 + std::abs(fd_d))) << "d t=" << t << " i=" << i;
    }
  }
}

// Jet division multiplies by the reciprocal, so values agree to rounding.
TEST(RobustAutocovariance, JetFormHasTheDoubleValuesAndNoPartials) {
  const VectorXd y = simulate_arma({0.5}, {}, 0.0, 31, 4) * 2.0;
  const vec_t<jet> yj = y.cast<jet>();
  const mat_t<jet> mj = robust_autocovariance_matrix(yj, 3, 3);
  const MatrixXd md = robust_autocovariance_matrix(y, 3, 3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(mj(i, j).a, md(i, j));
      EXPECT_EQ(mj(i, j).v.norm(), 0.0);
    }
  }
}

}  // namespace
}  // namespace quorvex
