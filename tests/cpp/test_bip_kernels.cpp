// BIP residual recursion, the BIP-S scale and the two BIP objectives, for
// double and jet, against literal reference computations and worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "estimators/bip_objectives.hpp"
#include "estimators/param_blocks.hpp"
#include "kernels/m_scale.hpp"
#include "robust_reference.hpp"

namespace {

using Eigen::VectorXd;
using quorvex::arma_model;
using quorvex::jet;
namespace ref = robust_test;

// Factor of the weight sum S in the divisor 1 + kappa2 * S that takes the model's sigma to the BIP
// scale; ref::bip_sigma uses the same literal.
constexpr double kappa2 = 0.7612562500000001;

// vec({0.5}) is a vector with one entry of 0.5, whereas VectorXd(0) in the cases below is an empty
// vector, the coefficients of an order of zero.
VectorXd vec(std::initializer_list<double> v) {
  VectorXd out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

// An ARMA(1,1) series with a few additive outliers, so the recursion meets
// residuals in all three pieces of psi (linear, polynomial, zero).
arma_model contaminated_arma11() {
  // The outliers at 40 to 42 are adjacent, so each of the later two is computed with a
  // contaminated value in its lag; the others stand alone.
  VectorXd y = ref::simulate_arma({0.6}, {0.4}, 2.0, 300, 11);
  for (int t : {40, 41, 42, 150, 220}) y[t] += 8.0;
  y[100] -= 3.0;
  return arma_model(y, 1, 1);
}

TEST(BipSigma, WorkedWeightCases) {
  // S depends on the orders and coefficients and not on the series, so base only supplies sigma
  // and each case overwrites the orders on a copy.
  const arma_model base(ref::simulate_arma({}, {}, 0.0, 50, 3), 0, 0);
  struct weight_case {
    int p, q;
    VectorXd phi, theta;
    double weight_sum;  // S, by hand
  };
  // An AR(1) with phi = 0.5 has squared weights 0.25^k, and the closed form (r - r^99) / (1 - r)
  // at r = 0.25 is about 1/3.
  const double geometric = (0.25 - std::pow(0.25, 99)) / 0.75;  // sum_{k=1..98} 0.25^k
  // With p = 0 the weights are -theta_j, so their signs drop out in the squares: 0.5 and -0.5 both
  // give 0.25.
  const weight_case cases[] = {
      {0, 0, VectorXd(0), VectorXd(0), 0.0},
      {1, 0, vec({0.5}), VectorXd(0), geometric},
      {0, 1, VectorXd(0), vec({0.5}), 0.25},
      {0, 1, VectorXd(0), vec({-0.5}), 0.25},
      {0, 3, VectorXd(0), vec({0.3, -0.2, 0.1}), 0.09 + 0.04 + 0.01},
      // p >= 99: no weight is computed.
      {99, 0, VectorXd::Constant(99, 0.01), VectorXd(0), 0.0},
      {120, 2, VectorXd::Constant(120, 0.01), vec({0.5, 0.5}), 0.0},
  };
  for (const weight_case& c : cases) {
    arma_model m = base;
    m.p = c.p;
    m.q = c.q;
    m.r = std::max(c.p, c.q);
    // For theta = (0.3, -0.2, 0.1), S = 0.14 and the divisor is about 1.1066.
    const double expected = m.sigma / (1.0 + kappa2 * c.weight_sum);
    EXPECT_NEAR(quorvex::bip_sigma(m, c.phi, c.theta), expected, 1e-14 * m.sigma)
        << "p = " << c.p << ", q = " << c.q;
  }
  // ARMA(1,0), phi = 0.5: the weights are 0.5^k, k = 1..98.
  std::vector<double> weights;
  arma_model ar1 = base;
  ar1.p = ar1.r = 1;
  quorvex::bip_sigma(ar1, vec({0.5}), VectorXd(0), weights);
  // The buffer has p + 100 entries: the leading 1 sits at index p, the weights follow up to index
  // 99, and the last entry stays zero.
  ASSERT_EQ(weights.size(), 101u);
  EXPECT_EQ(weights[1], 1.0);
  for (int k = 1; k <= 98; ++k) EXPECT_DOUBLE_EQ(weights[1 + k], std::pow(0.5, k));
  EXPECT_EQ(weights[100], 0.0);
}

TEST(BipSigma, MatchesTheTwoBufferRecursion) {
  const arma_model base(ref::simulate_arma({}, {}, 0.0, 50, 4), 0, 0);
  struct order_case {
    VectorXd phi, theta;
  };
  // At p = 97 only indices 98 and 99 are filled, so the third theta has no effect: the weights are
  // 0.005 - 0.5 = -0.495 and 0.005 * (-0.495) + 0.005 - 0.1 = -0.097475.
  const order_case cases[] = {
      {vec({0.6, -0.3}), vec({0.4})},
      {vec({1.2, -0.5, 0.1}), vec({-0.7, 0.2})},
      {VectorXd::Constant(97, 0.005), vec({0.5, 0.1, 0.3})},  // only two weights computed
      {vec({0.3}), VectorXd::LinSpaced(99, -0.5, 0.5)},       // q at its limit
  };
  for (const order_case& c : cases) {
    arma_model m = base;
    m.p = static_cast<int>(c.phi.size());
    m.q = static_cast<int>(c.theta.size());
    m.r = std::max(m.p, m.q);
    const double expected = ref::bip_sigma(m, c.phi, c.theta);
    EXPECT_NEAR(quorvex::bip_sigma(m, c.phi, c.theta), expected, 1e-13 * expected)
        << "p = " << m.p << ", q = " << m.q;
  }
}

TEST(BipSigma, MaOrderBeyondTheBufferStaysInside) {
  // Results are defined for q <= 99 only; beyond it the kernel must still stay
  // inside its buffer (the estimator rejects such models). With p = 0 the
  // weights it computes are -theta_1 .. -theta_99.
  arma_model m(ref::simulate_arma({}, {}, 0.0, 50, 5), 0, 150);
  // Equal coefficients make S a count of the weights used, so one weight too many or too few would
  // show in sigma_b.
  const VectorXd theta = VectorXd::Constant(150, 0.1);
  std::vector<double> weights;
  const double sigma_b = quorvex::bip_sigma(m, VectorXd(0), theta, weights);
  EXPECT_EQ(weights.size(), 100u);
  // 99 weights of -0.1 give S = 0.99 and a divisor of about 1.754; theta_100 to theta_150 add
  // nothing.
  EXPECT_NEAR(sigma_b, m.sigma / (1.0 + kappa2 * 99 * 0.01), 1e-14);
}

TEST(BipResiduals, LocationModelGivesCentredSeries) {
  const arma_model m(ref::simulate_arma({}, {}, 1.5, 80, 6), 0, 0);
  const double mu = 1.2;
  // Without lags the recursion has no sums left, so the scale 0.7 plays no part and the match with
  // y - mu can be exact.
  const VectorXd a = quorvex::bip_residuals(m, VectorXd(0), VectorXd(0), mu, 0.7);
  const VectorXd centred = m.y.array() - mu;
  EXPECT_EQ(a, centred);
  // S is 0 here and the divisor 1, which is why the S objective below reduces to the S-scale of
  // the centred series.
  EXPECT_EQ(quorvex::bip_sigma(m, VectorXd(0), VectorXd(0)), m.sigma);
  EXPECT_NEAR(quorvex::bip_s_objective(m, VectorXd(0), VectorXd(0), mu), ref::s_scale(centred),
              1e-12);
}

TEST(BipResiduals, MatchesTheLiteralRecursion) {
  const arma_model m = contaminated_arma11();
  struct param_case {
    int p, q;
    VectorXd phi, theta;
    double mu, sigma;
  };
  const param_case cases[] = {
      {1, 1, vec({0.6}), vec({0.4}), 2.0, 1.0},
      {1, 1, vec({0.6}), vec({0.4}), 2.0, 0.3},  // many residuals beyond 3 sigma
      {2, 1, vec({0.5, 0.1}), vec({0.3}), 1.8, 0.9},
      {0, 2, VectorXd(0), vec({0.9, -0.2}), 2.1, 1.1},
      {2, 0, vec({0.7, -0.1}), VectorXd(0), 2.0, 1.0},
  };
  for (const param_case& c : cases) {
    arma_model mc = m;
    mc.p = c.p;
    mc.q = c.q;
    // r has to follow the orders: the recursion starts at t = r and reads back p and q steps, so
    // keeping r = 1 with two lags would read index -1.
    mc.r = std::max(c.p, c.q);
    const VectorXd got = quorvex::bip_residuals(mc, c.phi, c.theta, c.mu, c.sigma);
    const VectorXd want = ref::bip_residuals(mc, c.phi, c.theta, c.mu, c.sigma);
    ASSERT_EQ(got.size(), mc.n);
    for (int t = 0; t < mc.r; ++t) EXPECT_EQ(got[t], 0.0);
    EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-12) << "p = " << c.p << ", q = " << c.q;

    // The sum covers all n residuals, including the zeros before r.
    double sum = 0.0;
    for (int t = 0; t < mc.n; ++t) sum += quorvex::rho_opt(want[t] / c.sigma);
    EXPECT_NEAR(quorvex::bip_rho_sum(mc, c.phi, c.theta, c.mu, c.sigma), sum, 1e-10);

    // The S objective takes no scale argument, so the reference goes through its steps in turn:
    // sigma_b from the weights, the residuals at sigma_b, then their S-scale.
    const double sigma_b = ref::bip_sigma(mc, c.phi, c.theta);
    EXPECT_NEAR(quorvex::bip_s_objective(mc, c.phi, c.theta, c.mu),
                ref::s_scale(ref::bip_residuals(mc, c.phi, c.theta, c.mu, sigma_b)), 1e-10);
  }
}

TEST(BipResiduals, SmallResidualsFollowTheOrdinaryRecursion) {
  // At a scale far above every residual psi is the identity throughout.
  const arma_model m = contaminated_arma11();
  const VectorXd phi = vec({0.6}), theta = vec({0.4});
  // Where psi(u) = u, sigma * psi(a / sigma) is a itself, so phi * (y - a) + phi * a collapses to
  // phi * y and the ordinary recursion is left.
  const VectorXd bip = quorvex::bip_residuals(m, phi, theta, 2.0, 1e3);
  const VectorXd plain = quorvex::arma_residuals(m, phi, theta, 2.0);
  EXPECT_LT((bip - plain).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((bip - ref::residuals(m, phi, theta, 2.0)).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(BipResiduals, IsolatedOutlierChangesOnlyItsOwnResidual) {
  const VectorXd y = ref::simulate_arma({0.5}, {0.4}, 0.0, 120, 7);
  const VectorXd phi = vec({0.5}), theta = vec({0.4});
  const int spot = 60;
  VectorXd reference;
  for (double jump : {6.0, 25.0, -40.0, 1e4}) {
    VectorXd yc = y;
    yc[spot] += jump;
    const arma_model m(yc, 1, 1);
    // mu and the scale are passed as constants, so the runs differ in y[spot] alone.
    const VectorXd a = quorvex::bip_residuals(m, phi, theta, 0.0, 1.0);
    // Beyond 3 sigma psi is zero, so the bounded terms drop out, and y[spot] - a[spot] is the same
    // for each jump because the jump cancels. Below that bound the later residuals would depend on
    // its size.
    ASSERT_GT(std::abs(a[spot]), 3.0) << jump;
    // The run with jump 6 is the reference, not the clean series, whose residual at spot may still
    // have a nonzero psi and pass it on.
    if (reference.size() == 0) {
      reference = a;
      continue;
    }
    for (int t = 0; t < m.n; ++t) {
      if (t == spot) {
        EXPECT_NE(a[t], reference[t]);
      } else {
        // The tolerance leaves room for the digits lost when a jump of 1e4 is added and subtracted
        // again.
        EXPECT_NEAR(a[t], reference[t], 1e-9) << "t = " << t << ", jump " << jump;
      }
    }
  }
}

TEST(BipResiduals, NoStepWhenTheLagsCoverTheSeries) {
  // r = max(2, 3) = 3 equals n, so the loop from r to n - 1 is empty and the residuals keep their
  // initial zeros.
  arma_model m(vec({1.0, 2.0, 3.0}), 2, 3);
  const VectorXd a = quorvex::bip_residuals(m, vec({0.1, 0.2}), vec({0.1, 0.2, 0.3}), 0.0, 1.0);
  EXPECT_EQ(a, VectorXd::Zero(3));
  EXPECT_EQ(quorvex::bip_rho_sum(m, vec({0.1, 0.2}), vec({0.1, 0.2, 0.3}), 0.0, 1.0), 0.0);
  // An all-zero vector must give scale 0, not NaN; an iteration started from its median, as in
  // ref::m_scale, would compute 0 / 0.
  EXPECT_EQ(quorvex::bip_s_objective(m, vec({0.1, 0.2}), vec({0.1, 0.2, 0.3}), 0.0), 0.0);
}

TEST(BipResiduals, ZeroScaleSaturatesEveryLoss) {
  // Every standardised residual is infinite or NaN (the pre-sample 0 / 0), so
  // each takes rho_opt's outer value 3.25; nothing throws.
  const arma_model m = contaminated_arma11();
  // 3.25 * 300 = 975 and the partial sums are exact in binary, so equality can be asked for.
  EXPECT_EQ(quorvex::bip_rho_sum(m, vec({0.6}), vec({0.4}), 2.0, 0.0), 3.25 * m.n);
}

// The jet forms against the double forms and central differences, at
// parameters where residuals fall into every piece of psi and rho.
struct bip_s_probe {
  arma_model model;
  template <typename T>
  bool operator()(T const* const* blocks, T* out) const {
    const auto params = quorvex::unpack_params(model, blocks);
    quorvex::bip_workspace<T> ws;
    // The scale inside this objective depends on phi and theta, so the derivatives have to pass
    // through the weights and the recursion as well as the final M-scale.
    out[0] = quorvex::bip_s_objective(model, params.phi, params.theta, params.mu, ws);
    return true;
  }
};

struct bip_mm_probe {
  arma_model model;
  // A plain double and not a T: the scale is held fixed, so it contributes no derivative.
  double sigma;
  template <typename T>
  bool operator()(T const* const* blocks, T* out) const {
    const auto params = quorvex::unpack_params(model, blocks);
    out[0] = quorvex::bip_rho_sum(model, params.phi, params.theta, params.mu, sigma);
    return true;
  }
};

struct bip_sigma_probe {
  arma_model model;
  template <typename T>
  bool operator()(T const* const* blocks, T* out) const {
    const auto params = quorvex::unpack_params(model, blocks);
    // The BIP scale does not involve mu; the factor is 1 with a zero derivative, which brings mu
    // into the expression without changing the value or any partial derivative.
    out[0] = quorvex::bip_sigma(model, params.phi, params.theta) * (T(1.0) + params.mu * 0.0);
    return true;
  }
};

TEST(BipDerivatives, JetMatchesDoubleAndFiniteDifferences) {
  arma_model m = contaminated_arma11();
  arma_model m21 = m;
  // q stays 1, so r = max(2, 1) = 2, and at21 carries two phi values to match.
  m21.p = 2;
  m21.r = 2;
  const quorvex_test::point at11{{0.55}, {0.35}, 1.9};
  const quorvex_test::point at21{{0.5, 0.05}, {0.3}, 1.95};
  for (const auto& [model, at] : {std::pair{m, at11}, std::pair{m21, at21}}) {
    SCOPED_TRACE(model.p);
    // The last two arguments are the tolerances of value and gradient, relative above magnitude 1
    // and absolute below it. The gradient's widens from 1e-7 for the scale alone to 1e-5 for the S
    // objective.
    quorvex_test::expect_jet_matches_double_and_differences(
        std::make_unique<bip_sigma_probe>(bip_sigma_probe{model}), at, 1e-12, 1e-7);
    quorvex_test::expect_jet_matches_double_and_differences(
        std::make_unique<bip_mm_probe>(bip_mm_probe{model, 0.8}), at, 1e-12, 1e-6);
    quorvex_test::expect_jet_matches_double_and_differences(
        std::make_unique<bip_s_probe>(bip_s_probe{model}), at, 1e-12, 1e-5);
  }
}

}  // namespace
