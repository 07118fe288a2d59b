// Root test of the AR and MA polynomials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <quorvex/simulate.hpp>
#include <random>
#include <unsupported/Eigen/Polynomials>
#include <vector>

#include "kernels/polynomial_roots.hpp"

namespace {

using quorvex::vector;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

vector vec(std::initializer_list<double> values) {
  vector v(static_cast<Eigen::Index>(values.size()));
  std::copy(values.begin(), values.end(), v.data());
  return v;
}

struct root_case {
  const char* name;
  vector coefficients;
  bool expected;
};

TEST(RootTest, StationarityOfGivenAutoregressions) {
  const std::vector<root_case> cases = {
      {"empty", vector(), true},
      {"root 2", vec({0.5}), true},
      {"root exactly 1 is not outside", vec({1.0}), false},
      {"root -1", vec({-1.0}), false},
      {"root 1/1.2", vec({1.2}), false},
      {"roots 1.17 and -2.84", vec({0.5, 0.3}), true},
      {"one root 0.94", vec({0.5, 0.6}), false},
      {"NaN root", vec({nan}), false},
      {"zero slope: infinite root", vec({0.0}), true},
      {"negative zero slope", vec({-0.0}), true},
      {"trailing zero dropped", vec({0.5, 0.0}), true},
      {"trailing zeros dropped, non-stationary rest", vec({0.5, 0.6, 0.0, 0.0}), false},
      {"all zero", vec({0.0, 0.0, 0.0}), true},
      {"tiny slope: root overflows to infinity", vec({1e-320}), true},
      {"infinite slope: root 0", vec({inf}), false},
      // (1 - 0.9 z)^2 (1 + 0.8 z): all roots outside.
      {"cubic, stationary", vec({1.0, 0.63, -0.648}), true},
      // (1 - 1.25 z)(1 + 0.5 z): root 0.8 inside.
      {"quadratic, root 0.8", vec({0.75, 0.625}), false},
      // complex pair of modulus 1/sqrt(0.81) = 1.11 and of modulus 1/sqrt(1.21) < 1
      {"complex pair outside", vec({0.0, -0.81}), true},
      {"complex pair inside", vec({0.0, -1.21}), false},
  };
  for (const root_case& c : cases) {
    EXPECT_EQ(quorvex::is_stationary(c.coefficients), c.expected) << c.name;
  }
}

TEST(RootTest, InvertibilityOfGivenMovingAverages) {
  const std::vector<root_case> cases = {
      {"empty", vector(), true},
      {"root -1", vec({1.0}), false},
      {"root 1", vec({-1.0}), false},
      {"root -2", vec({0.5}), true},
      {"trailing zero dropped", vec({0.5, 0.0}), true},
      // 1 + 0.5 z + 0.06 z^2 = (1 + 0.2 z)(1 + 0.3 z)
      {"real roots -5 and -3.33", vec({0.5, 0.06}), true},
      // 1 + 2.5 z + z^2 = (1 + 2 z)(1 + 0.5 z): root -0.5 inside
      {"real roots -0.5 and -2", vec({2.5, 1.0}), false},
      {"NaN inside a cubic", vec({nan, 0.5, -0.3}), false},
      {"NaN leading coefficient", vec({0.5, nan}), false},
      {"infinite coefficient", vec({inf, 0.5}), false},
      {"leading coefficient so small that the monic form overflows", vec({0.5, 1e-320}), false},
  };
  for (const root_case& c : cases) {
    EXPECT_EQ(quorvex::is_invertible(c.coefficients), c.expected) << c.name;
  }
}

// For AR(2) the stationarity region is the triangle
// phi_2 + phi_1 < 1, phi_2 - phi_1 < 1, |phi_2| < 1.
TEST(RootTest, Ar2AgreesWithTheStationarityTriangle) {
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> coefficient(-2.5, 2.5);
  int checked = 0;
  for (int i = 0; i < 4000; ++i) {
    const double phi1 = coefficient(engine), phi2 = coefficient(engine);
    const double margin = std::min({1 - phi2 - phi1, 1 - phi2 + phi1, 1 - std::abs(phi2)});
    if (std::abs(margin) < 1e-6) continue;  // too close to the boundary to judge
    ++checked;
    ASSERT_EQ(quorvex::is_stationary(vec({phi1, phi2})), margin > 0)
        << "phi = [" << phi1 << ", " << phi2 << "]";
  }
  EXPECT_GT(checked, 3900);
}

// The roots are those of Eigen's PolynomialSolver (the same companion-matrix
// computation) and are roots: the polynomial nearly vanishes at each of them.
TEST(RootTest, RootsMatchEigenPolynomialSolver) {
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
  for (int degree = 2; degree <= 8; ++degree) {
    for (int trial = 0; trial < 25; ++trial) {
      vector poly(degree + 1);
      for (int k = 0; k <= degree; ++k) poly[k] = coefficient(engine);
      const auto roots = quorvex::polynomial_roots(poly);
      ASSERT_TRUE(roots.has_value());
      ASSERT_EQ(roots->size(), degree);

      Eigen::PolynomialSolver<double, Eigen::Dynamic> peer(poly);
      std::vector<std::complex<double>> expected(peer.roots().data(), peer.roots().data() + degree);
      for (Eigen::Index k = 0; k < degree; ++k) {
        const std::complex<double> root = (*roots)[k];
        // Match against the nearest unused peer root.
        auto nearest = std::min_element(expected.begin(), expected.end(), [&](auto a, auto b) {
          return std::abs(a - root) < std::abs(b - root);
        });
        EXPECT_LT(std::abs(*nearest - root), 1e-9 * std::max(1.0, std::abs(root)));
        expected.erase(nearest);

        std::complex<double> value = 0.0, power = 1.0, scale = 0.0;
        for (int j = 0; j <= degree; ++j) {
          value += poly[j] * power;
          scale += std::abs(poly[j] * power);
          power *= root;
        }
        EXPECT_LT(std::abs(value), 1e-10 * std::abs(scale));
      }
    }
  }
}

TEST(RootTest, DegreeIsThatOfTheLastNonZeroCoefficient) {
  const auto linear = quorvex::polynomial_roots(vec({1.0, -0.5, 0.0, 0.0}));
  ASSERT_TRUE(linear.has_value());
  ASSERT_EQ(linear->size(), 1);
  EXPECT_EQ((*linear)[0], std::complex<double>(2.0, 0.0));

  const auto constant = quorvex::polynomial_roots(vec({1.0, 0.0}));
  ASSERT_TRUE(constant.has_value());
  EXPECT_EQ(constant->size(), 0);

  EXPECT_FALSE(quorvex::polynomial_roots(vec({0.0, 0.0})).has_value());
  EXPECT_FALSE(quorvex::polynomial_roots(vector()).has_value());
}

// A failed eigenvalue computation yields no roots rather than unset values
// (the Schur iteration does not converge on a NaN coefficient), and infinite
// coefficients, given or produced by making the polynomial monic, yield none.
TEST(RootTest, UncomputableRootsGiveNoRoots) {
  EXPECT_FALSE(quorvex::polynomial_roots(vec({1.0, nan, 0.5, -0.3})).has_value());
  EXPECT_FALSE(quorvex::polynomial_roots(vec({1.0, 0.5, nan})).has_value());
  EXPECT_FALSE(quorvex::polynomial_roots(vec({1.0, inf, 0.5})).has_value());
  EXPECT_FALSE(quorvex::polynomial_roots(vec({1.0, 0.5, inf})).has_value());
  EXPECT_FALSE(quorvex::polynomial_roots(vec({1.0, 0.5, 1e-320})).has_value());
}

// Extreme, zero and non-finite coefficients of every size: the test always
// ends, and whatever roots it accepts are complete and finite.
TEST(RootTest, TerminatesOnExtremeCoefficients) {
  std::mt19937_64 engine(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-320.0, 308.0);
  std::uniform_int_distribution<int> degree_of(1, 8), kind_of(0, 11);
  for (int trial = 0; trial < 5000; ++trial) {
    const int degree = degree_of(engine);
    vector poly(degree + 1);
    poly[0] = 1.0;
    for (int k = 1; k <= degree; ++k) {
      switch (kind_of(engine)) {
        case 0:
          poly[k] = 0.0;
          break;
        case 1:
          poly[k] = nan;
          break;
        case 2:
          poly[k] = unit(engine) < 0 ? -inf : inf;
          break;
        case 3:
          poly[k] = unit(engine);
          break;
        default:
          poly[k] = unit(engine) * std::pow(10.0, exponent(engine));
      }
    }
    const auto roots = quorvex::polynomial_roots(poly);
    Eigen::Index expected_degree = degree;
    while (poly[expected_degree] == 0.0) --expected_degree;
    if (roots && expected_degree >= 2) {
      ASSERT_EQ(roots->size(), expected_degree) << poly.transpose();
      ASSERT_TRUE(roots->allFinite()) << poly.transpose();
    }
    (void)quorvex::is_stationary(-poly.tail(degree));
    (void)quorvex::is_invertible(poly.tail(degree));
  }
}

}  // namespace
