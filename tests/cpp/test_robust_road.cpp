// The robust road of the package: the innovation-scale link, the bounded
// BIP-MM criterion, the admissible region, the robust start and the road's
// pretest and choice.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <memory>
#include <quorvex/estimators.hpp>
#include <quorvex/fitting.hpp>
#include <quorvex/simulate.hpp>
#include <stdexcept>
#include <vector>

#include "derivative_check.hpp"
#include "estimators/bip_objectives.hpp"
#include "estimators/road.hpp"
#include "fitting/admissible_region.hpp"
#include "fitting/consistency_shift.hpp"
#include "fitting/robust_criteria.hpp"
#include "fitting/robust_road.hpp"
#include "fitting/robust_start.hpp"
#include "kernels/m_scale_root.hpp"
#include "robust_reference.hpp"

namespace {

using Eigen::VectorXd;
using quorvex::arma_model;
namespace ref = robust_test;

// Weight on the summed squared MA(infinity) coefficients in the link sigma = series scale / sqrt(1
// + kappa2 * sum). InnovationScale compares at 1e-14 with this value, so shortening the literal
// would fail that test. For theta = -0.8 the sum is 0.64, so a series scale of 2 gives about 1.64.
constexpr double kappa2 = 0.7612562500000001;

// Copies element by element, so vec({0.5}) is one entry holding 0.5, while VectorXd(0) in the
// tests is the empty vector of an order that is zero.
VectorXd vec(std::initializer_list<double> v) {
  VectorXd out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

// BIP residuals with the bounding function eta_cb(u) = cb psi_opt(u / cb) at
// the scale sigma, written from the definition.
VectorXd bounded_bip_residuals(const arma_model& m, const VectorXd& phi, const VectorXd& theta,
                               double mu, double sigma, double cb) {
  // The first m.r entries stay zero and serve as pre-sample residuals. The loop reads y[t - p] and
  // a[t - q], so m.r must not be smaller than either order.
  VectorXd a = VectorXd::Zero(m.n);
  // Moving the mean into an intercept lets the recursion work on raw observations: phi = 0.5 and
  // mu = 1 give a level of 0.5.
  const double level = m.p == 0 ? mu : (1.0 - phi.sum()) * mu;
  auto eta = [&](double u) { return cb * quorvex::psi_opt(u / cb); };
  for (int t = m.r; t < m.n; ++t) {
    double v = m.y[t] - level;
    for (int j = 1; j <= m.p; ++j) {
      // The past observation enters with its own residual replaced by the bounded one, so an
      // outlier at t - j cannot carry its full size into later residuals. Where eta is the
      // identity the bracket collapses to y[t - j], the ordinary AR term.
      v -= phi[j - 1] * (m.y[t - j] - a[t - j] + sigma * eta(a[t - j] / sigma));
    }
    // Subtracted because the MA part is written with a plus sign, and bounded in the same way as
    // the AR correction.
    for (int j = 1; j <= m.q; ++j) v -= theta[j - 1] * sigma * eta(a[t - j] / sigma);
    a[t] = v;
  }
  return a;
}

// The root of mean rho_opt(x / (0.405 s)) = 1.625 by bisection.
double s_scale_by_bisection(const VectorXd& x) {
  // Mean rho minus its target. It falls as s grows, so a positive value means that s is still too
  // small; the bisection depends on this direction.
  auto excess = [&](double s) {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < x.size(); ++i) sum += quorvex::rho_opt(x[i] / (0.405 * s));
    return sum / static_cast<double>(x.size()) - 1.625;
  };
  double low = 1e-6, high = 1e6;
  // The midpoint is the geometric mean, which halves the bracket in log scale: the first trial is
  // 1, and about 55 steps shrink 1e-6 to 1e6 down to a relative width of 1e-15. A root outside
  // that bracket would end at one of its ends.
  for (int k = 0; k < 200 && high - low > 1e-15 * high; ++k) {
    const double mid = std::sqrt(low * high);
    (excess(mid) > 0.0 ? low : high) = mid;
  }
  return std::sqrt(low * high);
}

// The same BIP-S criterion from its definition: MA(infinity) weights with the
// plus sign, the square-root link, the literal recursion and a sorted M-scale.
double reference_bip_s(const arma_model& m, const VectorXd& phi, const VectorXd& theta, double mu,
                       double series_scale) {
  std::vector<double> lambda(100, 0.0);
  lambda[0] = 1.0;
  double sum = 0.0;
  // Each weight is theta_k plus the sum of phi_j lambda_(k-j); min(p, k) keeps the index from
  // going below zero. With phi = theta = 0.5 the weights run 1, 0.5, 0.25 and so on. Stopping at
  // 99 - p matches the truncation that InnovationScale checks.
  for (int k = 1; k <= 99 - m.p; ++k) {
    double v = k <= m.q ? theta[k - 1] : 0.0;
    for (int j = 1; j <= std::min(m.p, k); ++j) v += phi[j - 1] * lambda[k - j];
    lambda[k] = v;
    sum += v * v;
  }
  // lambda_0 = 1 is left out of the sum because the 1 under the root already stands for it.
  const double sigma = series_scale / std::sqrt(1.0 + kappa2 * sum);
  // The scale of the residuals after the r pre-sample zeros.
  const VectorXd a = bounded_bip_residuals(m, phi, theta, mu, sigma, 1.0);
  // The leading zeros would add nothing to the sum of rho but would count in the divisor, which
  // would pull the scale down.
  return s_scale_by_bisection(a.tail(a.size() - m.r));
}

// The orders of the model come from the lengths of the coefficient vectors, and one seed drives
// both the series and its outliers, so the arguments fix the data completely. A fraction of 0 is
// used where a test wants a series without outliers.
arma_model contaminated(const std::vector<double>& phi, const std::vector<double>& theta, int n,
                        std::uint64_t seed, double fraction = 0.1) {
  const int p = static_cast<int>(phi.size()), q = static_cast<int>(theta.size());
  return arma_model(
      ref::with_outliers(ref::simulate_arma(phi, theta, 1.0, n, seed), fraction, 4.0, seed), p, q);
}

TEST(SScaleRoot, SolvesTheDefiningEquationWithTheLibrarysSpecialValues) {
  const VectorXd gauss = ref::simulate_arma({}, {}, 0.0, 500, 31);
  const VectorXd heavy = ref::with_outliers(gauss, 0.2, 9.0, 31);
  std::vector<double> scratch;
  // The samples differ in length, tail weight and size, and share one scratch vector, so a result
  // that depended on what an earlier call left there would show up here.
  for (const VectorXd& x : {gauss, heavy, VectorXd(3 * gauss.head(7))}) {
    const double s = quorvex::s_scale_root(x.data(), static_cast<std::size_t>(x.size()), scratch);
    double mean = 0.0;
    for (Eigen::Index i = 0; i < x.size(); ++i) mean += quorvex::rho_opt(x[i] / (0.405 * s));
    EXPECT_NEAR(mean / static_cast<double>(x.size()), 1.625, 1e-12);
    EXPECT_NEAR(s, s_scale_by_bisection(x), 1e-12 * s);
    // The fixed point of the library's iteration is the same root.
    EXPECT_NEAR(s, ref::s_scale(x), 1e-5 * s);
    // The comparison function must agree with the root on both sides: a threshold 0.1% below s is
    // exceeded, one 0.1% above is not.
    EXPECT_TRUE(quorvex::s_scale_exceeds(x.data(), static_cast<std::size_t>(x.size()), 0.999 * s));
    EXPECT_FALSE(quorvex::s_scale_exceeds(x.data(), static_cast<std::size_t>(x.size()), 1.001 * s));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const VectorXd zeros = vec({0.0, 0.0, 0.0, 1.0, -2.0});
  const VectorXd with_nan = vec({1.0, -0.5, nan, 0.3, 2.0, -1.1, 0.7});
  // Three of the five residuals are zero, so at most two add to the mean however small s becomes.
  // The expected answer is exactly 0, whereas an empty sample gives NaN.
  EXPECT_EQ(quorvex::s_scale_root(zeros.data(), 5, scratch), 0.0);
  EXPECT_TRUE(std::isnan(quorvex::s_scale_root(zeros.data(), 0, scratch)));
  // A NaN entry counts as a residual beyond every cut-off.
  const VectorXd beyond = vec({1.0, -0.5, 1e300, 0.3, 2.0, -1.1, 0.7});
  EXPECT_DOUBLE_EQ(quorvex::s_scale_root(with_nan.data(), 7, scratch),
                   quorvex::s_scale_root(beyond.data(), 7, scratch));
}

TEST(InnovationScale, WorkedCases) {
  struct scale_case {
    int p, q;
    VectorXd phi, theta;
    double weight_sum;  // lambda_1^2 + ... + lambda_{99-p}^2, by hand
  };
  // With p = 1 the weights stop at k = 98, so this is the finite geometric sum of 0.25^k, about
  // 1/3.
  const double ar_half = (0.25 - std::pow(0.25, 99)) / 0.75;  // 0.5^(2k), k = 1..98
  // The squares start at 1 rather than 0.25, which makes the sum about 4/3.
  const double arma = (1.0 - std::pow(0.25, 98)) / 0.75;      // lambda_k = 0.5^(k-1)
  // The last two rows test the cut at 99 - p. With p = 100 no weight is left and the scale comes
  // back as 2; with q = 120 just the first 99 coefficients count, for a sum of 0.99.
  const scale_case cases[] = {
      {0, 0, VectorXd(0), VectorXd(0), 0.0},
      {0, 1, VectorXd(0), vec({-0.8}), 0.64},
      {1, 0, vec({0.5}), VectorXd(0), ar_half},
      // phi = theta = 0.5: lambda_k = (phi + theta) phi^(k-1); bip_sigma's
      // minus sign would give zero weights here.
      {1, 1, vec({0.5}), vec({0.5}), arma},
      {0, 2, VectorXd(0), vec({0.4, 0.2}), 0.16 + 0.04},
      {100, 0, VectorXd::Constant(100, 0.01), VectorXd(0), 0.0},
      {0, 120, VectorXd(0), VectorXd::Constant(120, 0.1), 99 * 0.01},
  };
  for (const scale_case& c : cases) {
    std::vector<double> weights;
    const double value =
        quorvex::innovation_scale(c.p, c.q, c.phi.data(), c.theta.data(), 2.0, weights);
    EXPECT_NEAR(value, 2.0 / std::sqrt(1.0 + kappa2 * c.weight_sum), 1e-14)
        << "p = " << c.p << ", q = " << c.q;
  }
}

TEST(BoundedBipMm, BoundOneIsTheLibraryObjectiveAndOtherBoundsFollowTheDefinition) {
  const arma_model m = contaminated({0.6}, {0.4}, 300, 3);
  const VectorXd phi = vec({0.55}), theta = vec({0.35});
  const double sigma = 0.9;
  quorvex::bip_workspace<double> ws1;
  // Exact equality, not closeness: passing the bound 1 explicitly must reproduce the model
  // overload bit for bit.
  EXPECT_EQ(quorvex::bip_rho_sum(m.y.data(), m.n, 1, 1, 1, phi.data(), theta.data(), 1.0, sigma,
                                 ws1, 1.0),
            quorvex::bip_rho_sum(m, phi, theta, 1.0, sigma));
  for (double cb : {1.0, 0.65, 0.4}) {
    const VectorXd a = bounded_bip_residuals(m, phi, theta, 1.0, sigma, cb);
    double expected = 0.0;
    // Summing from t = 0 is harmless here because the pre-sample zeros add rho(0) = 0 and there is
    // no divisor, unlike in the S-scale.
    for (int t = 0; t < m.n; ++t) expected += quorvex::rho_opt(a[t] / sigma);
    quorvex::bip_workspace<double> ws;
    EXPECT_NEAR(quorvex::bip_rho_sum(m.y.data(), m.n, 1, 1, 1, phi.data(), theta.data(), 1.0, sigma,
                                     ws, cb),
                expected, 1e-9 * expected)
        << "cb = " << cb;
  }
}

TEST(RobustCriteria, ValuesAgreeWithTheDefinitionAndJetsWithDifferences) {
  const arma_model m = contaminated({0.5, -0.3}, {0.4}, 250, 5);
  const VectorXd phi = vec({0.45, -0.2}), theta = vec({0.3});
  // The criterion receives the series scale 1.3 and derives the innovation scale from the
  // coefficients at each evaluation, as reference_bip_s does.
  const quorvex::robust::admissible_functor bip_s(quorvex::bip_s_innovation_criterion(m, 1.3));
  const double value = quorvex::detail::criterion_at(bip_s, quorvex::arma_params(phi, theta, 0.9));
  EXPECT_NEAR(value, reference_bip_s(m, phi, theta, 0.9, 1.3), 1e-9 * value);

  using functor = quorvex::robust::admissible_functor;
  const quorvex_test::point x{{0.45, -0.2}, {0.3}, 0.9};
  // Both criteria go through the same check: the jet's value against the double evaluation, and
  // its partials against differences. The point has two phi, one theta and mu, so each kind of
  // parameter is covered.
  quorvex_test::expect_jet_matches_double_and_differences(
      std::make_unique<functor>(quorvex::bip_s_innovation_criterion(m, 1.3)), x);
  quorvex_test::expect_jet_matches_double_and_differences(
      std::make_unique<functor>(quorvex::specified_bmm_criterion(m, 1.1, 0.65)), x);
}

TEST(RobustCriteria, FailOutsideTheAdmissibleRegion) {
  const arma_model m = contaminated({0.5}, {0.4}, 100, 7);
  const quorvex::robust::admissible_functor f(quorvex::specified_bmm_criterion(m, 1.0, 0.65));
  EXPECT_TRUE(std::isfinite(
      quorvex::detail::criterion_at(f, quorvex::arma_params(vec({0.98}), vec({-0.98}), 1.0))));
  EXPECT_TRUE(std::isnan(
      quorvex::detail::criterion_at(f, quorvex::arma_params(vec({0.995}), vec({0.0}), 1.0))));
  EXPECT_TRUE(std::isnan(
      quorvex::detail::criterion_at(f, quorvex::arma_params(vec({0.2}), vec({-1.2}), 1.0))));
}

// The AR polynomial is 1 - phi z and the MA polynomial 1 + theta z, so phi = (0.48, 0.49) and
// theta = (-0.48, -0.49) have the same roots. The cases place the limit on the modulus of an
// inverse root between 0.985 and 0.99: phi_2 = -0.97 has modulus about 0.985 and passes, while
// -0.985 has about 0.992 and fails.
TEST(AdmissibleRegion, RootsAgainstTheMargin) {
  // Comparisons with NaN are false, so a check that only looks for a root beyond the limit could
  // accept such a coefficient; the table requires a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct region_case {
    VectorXd phi, theta;
    bool inside;
  };
  // AR(2) with inverse roots 0.98 and -0.5: 1 - 0.48 z - 0.49 z^2; with 0.995
  // instead of 0.98: 1 - 0.495 z - 0.4975 z^2. Complex inverse roots of
  // modulus rho: phi_2 = -rho^2. MA(3) with inverse roots 0.5, 0.5, -0.9999:
  // (1 - 0.5z)^2 (1 + 0.9999 z) = 1 - 0.0001 z - 0.749975 z^2 + 0.249975 z^3.
  const region_case cases[] = {
      {vec({0.98}), VectorXd(0), true},
      {vec({-0.99}), VectorXd(0), false},
      {VectorXd(0), vec({-0.985}), true},
      {vec({0.48, 0.49}), VectorXd(0), true},
      {vec({0.495, 0.4975}), VectorXd(0), false},
      {vec({0.0, -0.97}), VectorXd(0), true},
      {vec({0.0, -0.985}), VectorXd(0), false},
      {VectorXd(0), vec({-0.48, -0.49}), true},
      {VectorXd(0), vec({-0.0001, -0.749975, 0.249975}), false},
      {VectorXd(0), vec({-0.1, -0.25, 0.025}), true},  // inverse roots 0.5, -0.5, 0.1
      {vec({nan}), VectorXd(0), false},
      {VectorXd(0), VectorXd(0), true},
  };
  for (const region_case& c : cases) {
    EXPECT_EQ(quorvex::admissible(c.phi.data(), static_cast<int>(c.phi.size()), c.theta.data(),
                                  static_cast<int>(c.theta.size())),
              c.inside)
        << "phi " << c.phi.transpose() << " theta " << c.theta.transpose();
  }
}

TEST(RobustStart, GridStartIsTheGridMinimumOfTheCriterion) {
  struct order_case {
    std::vector<double> phi, theta;
  };
  const order_case cases[] = {
      {{0.5}, {}}, {{}, {-0.8}}, {{0.5}, {0.5}}, {{0.5, 0.3}, {}}, {{}, {0.5, 0.3}}};
  for (const order_case& c : cases) {
    const arma_model m = contaminated(c.phi, c.theta, 200, 11);
    const quorvex::robust_start_point start = quorvex::robust_start(m);
    // Brute force on the caller's units: the same grid, the same criterion
    // from its definition, mu at the median and the series scale sigma.
    std::vector<double> g;
    // Twenty points from -0.95 to 0.95 in steps of 0.1; zero is not among them.
    for (int i = 0; i < 20; ++i) g.push_back(-0.95 + 0.1 * i);
    double best = std::numeric_limits<double>::infinity();
    VectorXd best_phi, best_theta;
    for (double a : g) {
      // With a single coefficient the inner loop runs once with an unused b, so the same code
      // serves orders of one and two.
      for (double b : (m.p + m.q == 2 ? g : std::vector<double>{0.0})) {
        VectorXd phi(m.p), theta(m.q);
        if (m.p == 1 && m.q == 1) {
          phi << a;
          theta << b;
        } else if (m.p + m.q == 1) {
          (m.p == 1 ? phi : theta) << a;
        } else {
          // The grid values are partial autocorrelations, turned into coefficients by the
          // Durbin-Levinson step: a = 0.45, b = 0.25 give (0.3375, 0.25). Grid points inside (-1,
          // 1) therefore map to stationary pairs. The MA(2) branch flips the signs because its
          // polynomial carries pluses.
          const VectorXd ar = vec({a * (1.0 - b), b});
          if (m.p == 2)
            phi = ar;
          else
            theta = -ar;
        }
        // Stationary is not enough for the margin: a = b = 0.95 gives (0.0475, 0.95), whose larger
        // inverse root is about 0.9987, so that point is skipped.
        if (!quorvex::admissible(phi.data(), m.p, theta.data(), m.q)) continue;
        const double v = reference_bip_s(m, phi, theta, m.mu, m.sigma);
        // The strict comparison keeps the first of equal minima and lets a NaN value lose.
        if (v < best) {
          best = v;
          best_phi = phi;
          best_theta = theta;
        }
      }
    }
    EXPECT_TRUE(start.params.phi.isApprox(best_phi, 1e-12) || m.p == 0);
    EXPECT_TRUE(start.params.theta.isApprox(best_theta, 1e-12) || m.q == 0);
    EXPECT_NEAR(start.criterion, best, 1e-12 * best);
    EXPECT_EQ(start.params.mu, m.mu);
  }
}

TEST(RobustStart, HighOrdersGiveAdmissibleStartsAndAreAffineEquivariant) {
  struct order_case {
    std::vector<double> phi, theta;
    int n;
  };
  const order_case cases[] = {{{0.5, -0.3}, {0.4, 0.2}, 200},
                              {{0.5, 0.2, -0.2}, {}, 150},
                              {{0.6, -0.2, 0.1}, {0.3}, 300},
                              // the shortest series the orders allow
                              {{0.5, -0.3}, {0.4, 0.2}, 8}};
  for (const order_case& c : cases) {
    const arma_model m = contaminated(c.phi, c.theta, c.n, 13);
    const quorvex::robust_start_point start = quorvex::robust_start(m);
    EXPECT_TRUE(quorvex::admissible(start.params.phi.data(), m.p, start.params.theta.data(), m.q));
    EXPECT_TRUE(std::isfinite(start.criterion));
    // Under y -> 3y - 7 the coefficients must stay put, mu must follow the same map, and the
    // criterion, being a scale, must triple without the offset.
    const arma_model moved(3.0 * m.y.array() - 7.0, m.p, m.q);
    const quorvex::robust_start_point other = quorvex::robust_start(moved);
    EXPECT_TRUE(other.params.phi.isApprox(start.params.phi, 1e-9) || m.p == 0);
    EXPECT_TRUE(other.params.theta.isApprox(start.params.theta, 1e-9) || m.q == 0);
    EXPECT_NEAR(other.params.mu, 3.0 * start.params.mu - 7.0, 1e-9);
    EXPECT_NEAR(other.criterion, 3.0 * start.criterion, 1e-9 * start.criterion);
  }
}

TEST(ConsistencyShift, IsTheBipMmSolutionOnTheDocumentedSimulation) {
  const arma_model m = contaminated({}, {-0.8}, 200, 37);
  const quorvex::arma_params x(VectorXd(0), vec({-0.75}), 1.0);
  ceres::Solver::Options options = quorvex::solver_options();
  // The shift is the result of an iterative solve, so the stopping rule is tight and the iteration
  // limit high; this keeps the descent comparison below about the criterion rather than about an
  // early stop.
  options.function_tolerance = 1e-10;
  options.max_num_iterations = 1000;
  const VectorXd shift = quorvex::consistency_shift(m, x, 0.65, options, {});
  ASSERT_EQ(shift.size(), 1);
  // The bounded recursion shrinks theta towards zero.
  EXPECT_GT(shift[0], 0.0);
  // The shift is added to the coefficient, so theta = -0.75 is read somewhere between -0.75 and
  // -0.60.
  EXPECT_LT(shift[0], 0.15);
  // It depends on (phi, theta) and the length alone: another series of the
  // same length gives the same shift.
  const arma_model other = contaminated({}, {-0.8}, 200, 41, 0.0);
  // Exact equality holds only if nothing of the observed series, neither its values nor its
  // outliers, enters the solve.
  EXPECT_EQ(quorvex::consistency_shift(other, x, 0.65, options, {}), shift);
  // On the documented simulation, the shifted point fits the BIP-MM criterion
  // at the scale of the BIP-S criterion at x better than x itself does (the
  // solve descends from x).
  const arma_model z(
      quorvex::simulate(VectorXd(0), x.theta, 0.0, 10000, VectorXd(0), 1000, 20090611), 0, 1);
  // The scale is computed once at x with the bound 1 and then held fixed, while the loss uses the
  // bound 0.65. Recomputing it for each theta would compare losses at different scales.
  const double scale = reference_bip_s(z, VectorXd(0), x.theta, 0.0, z.sigma);
  auto loss = [&](double theta) {
    const VectorXd a = bounded_bip_residuals(z, VectorXd(0), vec({theta}), 0.0, scale, 0.65);
    double sum = 0.0;
    for (int t = 0; t < z.n; ++t) sum += quorvex::rho_opt(a[t] / scale);
    return sum;
  };
  EXPECT_LT(loss(-0.75 + shift[0]), loss(-0.75));
  // Nothing to shift without coefficients.
  const arma_model white(m.y, 0, 0);
  // Without coefficients the result is an empty vector, not a vector of zeros, so callers have to
  // look at the size before splitting it into AR and MA parts.
  EXPECT_EQ(quorvex::consistency_shift(white, quorvex::arma_params(VectorXd(0), VectorXd(0), 0.0),
                                       0.65, options, {})
                .size(),
            0);
}

// The bound is about 3.74 for n = 200 and 13.37 for n = 2000: it grows more slowly than the
// series, since the square root and the constant weigh most at small n.
TEST(RobustRoad, PretestBoundByHand) {
  // 0.0027 n + 3 sqrt(0.0027 n) + 1.
  EXPECT_NEAR(quorvex::clean_outlier_bound(200), 0.54 + 3.0 * std::sqrt(0.54) + 1.0, 1e-12);
  EXPECT_NEAR(quorvex::clean_outlier_bound(2000), 5.4 + 3.0 * std::sqrt(5.4) + 1.0, 1e-12);
}

quorvex::fit_report fit(const VectorXd& y, int p, int q, const char* method,
                        const char* start = "auto") {
  quorvex::fit_settings settings;
  settings.method = method;
  settings.start = start;
  return quorvex::fit_arma(y, p, q, settings);
}

// The criterion the pretest chose, at the returned scale, from the definition.
double common_criterion(const arma_model& m, const quorvex::fit_report& r, const VectorXd& phi,
                        const VectorXd& theta, double mu) {
  // This branch scores plain ARMA residuals by their mean rho, with n - p as the divisor; the two
  // other outcomes use bounded residuals and a plain sum. Values from different branches are
  // therefore not comparable, and the caller scores both candidates through the same report.
  if (r.pretest == "clean") {
    return ref::mean_rho(ref::residuals(m, phi, theta, mu), r.sigma, m.n - m.p);
  }
  // Few outliers: the BIP-MM loss with the bound 1. Many: with the bound 0.65,
  // read at the estimates plus the consistency shift.
  const bool few = r.pretest == "few_outliers";
  // The report's shift is empty unless the pretest said outliers, so zeros of length p + q stand
  // in for it; taking head and tail of an empty vector would be out of range. A report without a
  // pretest must not be passed in.
  const VectorXd shift = few ? VectorXd::Zero(m.p + m.q) : r.consistency_shift;
  const VectorXd a = bounded_bip_residuals(m, phi + shift.head(m.p), theta + shift.tail(m.q), mu,
                                           r.sigma, few ? 1.0 : 0.65);
  double sum = 0.0;
  for (int t = 0; t < m.n; ++t) sum += quorvex::rho_opt(a[t] / r.sigma);
  return sum;
}

TEST(RobustRoad, NeverWorseThanBipMmOnTheCommonCriterion) {
  struct road_case {
    std::vector<double> phi, theta;
    int n;
    double fraction;
    const char* pretest;  // what the pretest must say on this series
  };
  // The contamination share, not just its presence, decides the branch: 1.5% of 1000 points must
  // give few_outliers, while 5% of 300 must give outliers.
  const road_case cases[] = {
      {{0.5}, {}, 300, 0.0, "clean"},           {{0.5}, {}, 300, 0.1, "outliers"},
      {{}, {-0.8}, 300, 0.1, "outliers"},       {{0.5}, {0.5}, 2000, 0.0, "clean"},
      {{0.5}, {0.5}, 300, 0.05, "outliers"},    {{0.5, -0.3}, {0.4, 0.2}, 300, 0.1, "outliers"},
      {{0.5}, {}, 1000, 0.015, "few_outliers"}, {{}, {-0.8}, 1000, 0.015, "few_outliers"},
  };
  for (const road_case& c : cases) {
    const arma_model m = contaminated(c.phi, c.theta, c.n, 17, c.fraction);
    const quorvex::fit_report robust = fit(m.y, m.p, m.q, "robust");
    const quorvex::arma_params library = quorvex::bip_mm(m).params;
    EXPECT_EQ(robust.pretest, c.pretest);
    // A pretest that ran reports a count of zero or more; -1 marks a fit in which it did not run.
    EXPECT_GE(robust.pretest_outliers, 0);
    const double own = common_criterion(m, robust, robust.phi, robust.theta, robust.mu);
    // The bip_mm estimate is scored at the robust fit's sigma and shift, not at its own scale, so
    // that the two numbers measure the same function.
    const double other = common_criterion(m, robust, library.phi, library.theta, library.mu);
    EXPECT_NEAR(robust.criterion, own, 1e-9 * own);
    EXPECT_EQ(robust.consistency_shift.size(),
              robust.pretest == std::string("outliers") ? m.p + m.q : 0);
    const VectorXd shift =
        robust.consistency_shift.size() > 0 ? robust.consistency_shift : VectorXd::Zero(m.p + m.q);
    const VectorXd phi_read = library.phi + shift.head(m.p);
    const VectorXd theta_read = library.theta + shift.tail(m.q);
    // Adding the shift can push the bip_mm estimate out of the admissible region. The robust
    // search could not have chosen that point, so the comparison is made only when it lies inside.
    if (quorvex::admissible(phi_read.data(), m.p, theta_read.data(), m.q)) {
      EXPECT_LE(own, other * (1.0 + 1e-12)) << "n = " << c.n << ", p = " << m.p;
    }
  }
}

// Naming this start must bypass the pretest entirely: the estimates equal those of bip_mm bit for
// bit, the pretest label is empty and its count is -1.
TEST(RobustRoad, HannanRissanenStartIsTheBipMmRoad) {
  const arma_model m = contaminated({0.5}, {0.5}, 200, 19);
  const quorvex::fit_report robust = fit(m.y, 1, 1, "robust", "hannan_rissanen");
  const quorvex::fit_report library = fit(m.y, 1, 1, "bip_mm", "hannan_rissanen");
  EXPECT_EQ(robust.phi, library.phi);
  EXPECT_EQ(robust.theta, library.theta);
  EXPECT_EQ(robust.mu, library.mu);
  EXPECT_EQ(robust.sigma, library.sigma);
  EXPECT_EQ(robust.pretest, "");
  EXPECT_EQ(robust.pretest_outliers, -1);
}

TEST(RobustRoad, AffineEquivariant) {
  const arma_model m = contaminated({0.5}, {0.5}, 300, 23);
  const quorvex::fit_report a = fit(m.y, 1, 1, "robust");
  // The negative factor also reverses the series. mu follows the sign, but sigma scales by 2, the
  // absolute value. The tolerances are wider than in the start test because two separate iterative
  // solves are compared.
  const quorvex::fit_report b = fit(-2.0 * m.y.array() + 5.0, 1, 1, "robust");
  EXPECT_NEAR(a.phi[0], b.phi[0], 1e-5);
  EXPECT_NEAR(a.theta[0], b.theta[0], 1e-5);
  EXPECT_NEAR(b.mu, -2.0 * a.mu + 5.0, 1e-4);
  EXPECT_NEAR(b.sigma, 2.0 * a.sigma, 1e-5);
  EXPECT_EQ(a.pretest, b.pretest);
}

TEST(RobustRoad, DegenerateSeriesEndWithoutError) {
  VectorXd constant = VectorXd::Constant(60, 2.5);
  VectorXd mostly = constant;
  // Two changed values leave 58 of 60 tied, so more than half of the deviations from the median
  // are zero. The alternating 0 and 1 series has ties of another kind, without a dominant value.
  mostly[7] = 3.0;
  mostly[30] = -1.0;
  VectorXd two_values(60);
  for (int t = 0; t < 60; ++t) two_values[t] = t % 2;
  for (const char* method : {"robust", "s", "mm", "ftau", "bip_mm"}) {
    for (auto [p, q] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{1, 0}}) {
      // A constant series is refused with its reason; ties short of that fit.
      EXPECT_THROW(fit(constant, p, q, method), std::invalid_argument);
      for (const VectorXd& y : {mostly, two_values}) {
        const quorvex::fit_report r = fit(y, p, q, method);
        // The check is that each method returns a report of the right shape without throwing; no
        // particular estimates are required for such data.
        EXPECT_EQ(r.phi.size(), p);
      }
    }
  }
}

TEST(RobustRoad, MaOrderBeyondTheRecursionIsRefusedFirst) {
  const arma_model m(ref::simulate_arma({}, {}, 0.0, 400, 29), 0, 100);
  const arma_model short_ma(m.y, 0, 1);
  // The start belongs to the MA(1) model and holds one theta, while m asks for 100. The order
  // check therefore has to come before the start is used, and the refusal must be an
  // invalid_argument.
  quorvex::road way{quorvex::hannan_rissanen(short_ma), ceres::Solver::Options(), nullptr};
  EXPECT_THROW(quorvex::robust_road_along(m, way), std::invalid_argument);
}

}  // namespace
