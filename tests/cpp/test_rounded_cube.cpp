// cube_in_place against std::pow(v, 3), bit for bit: the bases of the
// bisquare loss, random values over many binades, powers of two and their
// neighbours (where the spacing of the doubles halves), and the values the
// fast path hands to pow (zero, negatives, subnormals, huge, non-finite);
// and default_rho against its formula with pow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/losses.hpp"
#include "kernels/rounded_cube.hpp"

namespace quorvex {
namespace {

std::uint64_t bits_of(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The number of entries whose cube differs from pow's in any bit.
int mismatches(const std::vector<double>& values) {
  std::vector<double> cubes = values;
  cube_in_place(cubes.data(), cubes.size());
  int bad = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double expected = std::pow(values[i], 3);
    const bool same =
        std::isnan(expected) ? std::isnan(cubes[i]) : bits_of(cubes[i]) == bits_of(expected);
    if (!same) {
      if (++bad <= 5)
        ADD_FAILURE() << "v = " << values[i] << ": " << cubes[i] << " vs " << expected;
    }
  }
  return bad;
}

TEST(RoundedCube, EqualsPowOnTheLossBases) {
  // 1 - u^2 for u on a fine grid of [-1, 1] and at random points.
  std::vector<double> values;
  for (int i = -200000; i <= 200000; ++i) {
    const double u = i / 200000.0;
    values.push_back(1.0 - u * u);
  }
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 400000; ++i) {
    const double u = unit(random);
    values.push_back(1.0 - u * u);
  }
  EXPECT_EQ(mismatches(values), 0);
}

TEST(RoundedCube, EqualsPowOverTheBinades) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::vector<double> values;
  for (int e = -330; e <= 330; ++e) {
    for (int i = 0; i < 500; ++i) values.push_back(std::ldexp(mantissa(random), e));
    // A power of two and its neighbours on both sides.
    const double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 4.0 * p)});
  }
  EXPECT_EQ(mismatches(values), 0);
}

TEST(RoundedCube, EqualsPowWherePowIsCalled) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                -0.3,
                                -2.5,
                                tiny,
                                1e-310,
                                1e-200,
                                1e200,
                                1e300,
                                -1e-200,
                                inf,
                                -inf,
                                nan,
                                0x1p-300,
                                0x1p300,
                                std::nextafter(0x1p-300, 0.0),
                                std::nextafter(0x1p300, inf)};
  // Lengths that are not a multiple of the vector width or of a block.
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{257}, std::size_t{1000}}) {
    std::vector<double> run(n);
    for (std::size_t i = 0; i < n; ++i) run[i] = values[i % values.size()] * (1.0 + 1e-3 * i);
    EXPECT_EQ(mismatches(run), 0) << "n = " << n;
  }
  EXPECT_EQ(mismatches(values), 0);
}

TEST(RoundedCube, DefaultRhoEqualsItsFormulaWithPow) {
  std::mt19937_64 random(9);
  std::normal_distribution<double> normal(0.0, 1.5);
  Eigen::VectorXd x(100003);
  for (Eigen::Index i = 0; i < x.size(); ++i) x[i] = normal(random);
  x[0] = 1.547645;
  x[1] = -1.547645;
  x[2] = std::numeric_limits<double>::quiet_NaN();
  x[3] = 0.0;
  const Eigen::VectorXd rho = base::default_rho(x);
  int bad = 0;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    double expected = 1.0;
    if (std::abs(x[i]) <= 1.547645) {
      const double u = x[i] / 1.547645;
      expected = 1.0 - std::pow(1.0 - u * u, 3);
    }
    bad += bits_of(rho[i]) != bits_of(expected);
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace quorvex
