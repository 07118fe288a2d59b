// Simulation of ARMA series: exact recursions on supplied innovations, the
// random stream, and the refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <quorvex/errors.hpp>
#include <quorvex/simulate.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records/allocation_limit.hpp"

namespace {

using quorvex::simulate;
using quorvex::vector;

vector vec(std::initializer_list<double> values) {
  vector v(static_cast<Eigen::Index>(values.size()));
  std::copy(values.begin(), values.end(), v.data());
  return v;
}

// Standard normal draws written out from the description of the generator:
// MT19937-64 seeded with a 64-bit value, uniforms w * 2^-64, and Marsaglia's
// polar method returning v2 * m and keeping v1 * m for the next draw.
std::vector<double> reference_draws(std::uint64_t seed64, int count) {
  std::mt19937_64 engine(seed64);
  const auto uniform = [&engine] {
    const double u = static_cast<double>(engine()) * std::ldexp(1.0, -64);
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
  };
  std::vector<double> draws;
  while (static_cast<int>(draws.size()) < count) {
    double v1, v2, s;
    do {
      v1 = 2.0 * uniform() - 1.0;
      v2 = 2.0 * uniform() - 1.0;
      s = v1 * v1 + v2 * v2;
    } while (s > 1.0 || s == 0.0);
    const double m = std::sqrt(-2.0 * std::log(s) / s);
    draws.push_back(v2 * m);
    draws.push_back(v1 * m);
  }
  draws.resize(count);
  return draws;
}

struct exact_case {
  const char* name;
  vector phi, theta;
  double mu;
  vector e;
  vector expected;
};

// With burn_in = 0 and the innovations supplied nothing is random; each value
// below is worked out by hand from x_t - mu = sum phi_j (x_{t-j} - mu) + e_t
// + sum theta_j e_{t-j}, started at t = r + 1.
TEST(Simulate, ExactRecursionOnSuppliedInnovations) {
  const std::vector<exact_case> cases = {
      {"AR(1)", vec({0.5}), vector(), 0.0, vec({1, 1, 1, 1}), vec({0, 0, 1, 1.5})},
      {"MA(1) with location", vector(), vec({0.5}), 2.0, vec({1, 2, 3, 4}), vec({0, 0, 6, 7.5})},
      {"ARMA(1,1), constant 0.5", vec({0.5}), vec({0.5}), 1.0, vec({1, 1, 1, 1}),
       vec({0, 0, 2, 3})},
      {"AR(1), constant (1 - 0.5) 4", vec({0.5}), vector(), 4.0, vec({0, 0, 0, 0}),
       vec({0, 0, 2, 3})},
      {"AR(2)", vec({0.5, 0.25}), vector(), 0.0, vec({1, 1, 1, 1, 1}), vec({0, 0, 0, 1, 1.5})},
      // x_3 = (1 + 1) + 0.5 * 2 + 0.25 * 1; x_4 = (1 + 1) + 0.5 * 1 + 0.25 * 2
      {"MA(2)", vector(), vec({0.5, 0.25}), 1.0, vec({1, 1, 2, 1, 1}), vec({0, 0, 0, 3.25, 3})},
      // white noise: x_t = mu + e_t from t = 1 on
      {"no AR, no MA", vector(), vector(), 2.0, vec({1, 2, 3}), vec({0, 4, 5})},
      {"series shorter than the recursion start", vec({0.5, 0.2}), vec({0.3}), 1.0, vec({1, 2, 3}),
       vec({0, 0, 0})},
  };
  for (const exact_case& c : cases) {
    const vector x = simulate(c.phi, c.theta, c.mu, static_cast<int>(c.e.size()), c.e, 0, 17);
    ASSERT_EQ(x.size(), c.expected.size()) << c.name;
    for (Eigen::Index t = 0; t < x.size(); ++t) {
      EXPECT_DOUBLE_EQ(x[t], c.expected[t]) << c.name << ", t = " << t;
    }
  }
}

// White noise with mu = 0 returns the innovations themselves from t = 1 on, so
// the stream can be compared with the written-out generator: sign-extended
// seeds, one engine and one polar-method state for all draws.
TEST(Simulate, DrawsFollowMersenneTwisterAndPolarMethod) {
  const struct {
    int seed;
    std::uint64_t seed64;
  } seeds[] = {{42, 42u},
               {-5, 0xFFFFFFFFFFFFFFFBull},
               {INT_MIN, 0xFFFFFFFF80000000ull},
               {INT_MAX, 0x7FFFFFFFull}};
  for (const auto& s : seeds) {
    const int n = 301;  // odd, so the saved second value of a pair is used too
    const vector x = simulate(vector(), vector(), 0.0, n, vector(), 0, s.seed);
    const std::vector<double> draws = reference_draws(s.seed64, n);
    EXPECT_EQ(x[0], 0.0);
    for (int t = 1; t < n; ++t) ASSERT_EQ(x[t], draws[t]) << "seed " << s.seed << ", t = " << t;
  }
}

TEST(Simulate, BurnInIsDiscarded) {
  const int burn_in = 7, n = 5;
  const vector all = simulate(vector(), vector(), 0.0, burn_in + n, vector(), 0, 9);
  const vector kept = simulate(vector(), vector(), 0.0, n, vector(), burn_in, 9);
  for (int t = 0; t < n; ++t) EXPECT_EQ(kept[t], all[burn_in + t]);
}

TEST(Simulate, SeededCallsAreReproducible) {
  const vector phi = vec({0.6, -0.2}), theta = vec({0.4});
  const vector a = simulate(phi, theta, 1.5, 200, vector(), 50, 123);
  const vector b = simulate(phi, theta, 1.5, 200, vector(), 50, 123);
  const vector c = simulate(phi, theta, 1.5, 200, vector(), 50, 124);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_TRUE(a.allFinite());
}

// Supplied innovations with seed s: the burn-in innovations are the first
// burn_in draws of seed s + 1. Feeding the continuation of that same stream as
// e must therefore reproduce a call with seed s + 1 that draws everything.
TEST(Simulate, SuppliedInnovationsTakeBurnInFromNextSeed) {
  const vector phi = vec({0.5, 0.2}), theta = vec({-0.3});
  const int burn_in = 20, n = 30;
  const struct {
    int seed, next;
  } seeds[] = {{100, 101}, {INT_MAX, INT_MIN}};  // seed + 1 wraps in 32 bits
  for (const auto& s : seeds) {
    const vector draws = simulate(vector(), vector(), 0.0, burn_in + n, vector(), 0, s.next);
    const vector e = draws.tail(n);
    const vector with_e = simulate(phi, theta, 0.7, n, e, burn_in, s.seed);
    const vector drawn = simulate(phi, theta, 0.7, burn_in + n, vector(), 0, s.next);
    for (int t = 0; t < n; ++t) EXPECT_EQ(with_e[t], drawn[burn_in + t]) << "seed " << s.seed;
  }
}

TEST(Simulate, ShortAndEmptyResults) {
  // burn_in = 0: the first r + 1 values are zero, the next one is not.
  const vector x = simulate(vec({0.5, 0.1}), vec({0.2, 0.1, 0.05}), 3.0, 10, vector(), 0, 5);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(x[t], 0.0);
  EXPECT_NE(x[4], 0.0);
  // n + burn_in <= r + 1: no step runs.
  EXPECT_EQ(simulate(vec({0.5, 0.1}), vector(), 3.0, 2, vector(), 1, 5), vector::Zero(2));
  EXPECT_EQ(simulate(vec({0.5}), vector(), 3.0, 0, vector(), 10, 5).size(), 0);
  EXPECT_EQ(simulate(vector(), vector(), 0.0, 0, vector(), 0, 5).size(), 0);
}

// Seed 0 draws a fresh seed on every call: successive calls, and calls from
// several threads at once, all give different series. The same holds for the
// burn-in of supplied innovations, drawn with seed + 1, when the caller's seed
// is 0 or seed + 1 wraps to 0.
TEST(Simulate, ZeroSeedDiffersOnEveryCall) {
  constexpr int threads = 4, calls = 50;
  std::vector<std::vector<double>> draws(threads);
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k) {
    workers.emplace_back([&draws, k] {
      for (int c = 0; c < calls; ++c) {
        // White noise: x_1 = e_1, the second draw of the stream.
        draws[k].push_back(simulate(vector(), vector(), 0.0, 2, vector(), 0, 0)[1]);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::set<double> distinct;
  for (const std::vector<double>& d : draws) distinct.insert(d.begin(), d.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * calls));

  for (const int seed : {0, -1}) {
    // x_5 = 0.5 x_4 + 0 carries the burn-in: it differs when the burn-in does.
    std::set<double> last_values;
    for (int c = 0; c < 20; ++c) {
      last_values.insert(simulate(vec({0.5}), vector(), 0.0, 1, vec({0.0}), 5, seed)[0]);
    }
    EXPECT_EQ(last_values.size(), 20u) << "seed " << seed;
  }
}

void expect_invalid(const std::function<void()>& call, const std::string& message,
                    const char* name) {
  try {
    call();
    ADD_FAILURE() << name << ": no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), message) << name;
  } catch (...) {
    ADD_FAILURE() << name << ": wrong exception type";
  }
}

TEST(Simulate, InvalidArgumentsInOrder) {
  const std::string ar = "AR parameters must specify a stationary process.";
  const std::string ma = "MA parameters must specify an invertible process.";
  const std::string size = "Provided error vector has incorrect size.";
  const std::string burn = "Burn-in period must not be negative.";
  const std::string length = "Sample size n must not be negative.";
  const std::string long_phi =
      "phi has 301 coefficients, more than the 300 that simulate accepts: the stationarity test "
      "solves an eigenvalue problem whose cost grows with the cube of the order.";
  const std::string long_theta =
      "theta has 301 coefficients, more than the 300 that simulate accepts: the invertibility "
      "test solves an eigenvalue problem whose cost grows with the cube of the order.";
  const vector too_long = vector::Constant(301, 1e-4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    vector phi, theta, e;
    int n, burn_in;
    std::string message;
  } cases[] = {
      {"unit AR root", vec({1.0}), vector(), vector(), 10, 5, ar},
      {"explosive AR(2)", vec({0.5, 0.6}), vector(), vector(), 10, 5, ar},
      {"NaN AR coefficient", vec({nan}), vector(), vector(), 10, 5, ar},
      {"unit MA root", vector(), vec({-1.0}), vector(), 10, 5, ma},
      {"AR before MA", vec({1.0}), vec({-1.0}), vector(), 10, 5, ar},
      {"AR before the length of e", vec({1.0}), vector(), vec({1, 2}), 10, 5, ar},
      {"MA before the length of e", vector(), vec({2.0}), vec({1, 2}), 10, 5, ma},
      {"e of length n + burn_in", vector(), vector(), vector::Ones(15), 10, 5, size},
      {"e too short", vec({0.5}), vector(), vector::Ones(9), 10, 0, size},
      {"negative n before the length of e", vector(), vector(), vec({1}), -3, 5, length},
      {"negative n", vec({0.5}), vector(), vector(), -3, 0, length},
      {"negative n, non-negative total", vec({0.5}), vector(), vector(), -3, 10, length},
      {"most negative n", vec({0.5}), vector(), vector(), INT_MIN, 0, length},
      {"most negative n with largest burn_in", vec({0.5}), vector(), vector(), INT_MIN, INT_MAX,
       length},
      {"AR order above the limit", too_long, vector(), vector(), 10, 5, long_phi},
      {"AR order limit before the root test", vector::Constant(301, 1.0), vector(), vector(), 10, 5,
       long_phi},
      {"MA order above the limit", vector(), too_long, vector(), 10, 5, long_theta},
      {"AR before the MA order limit", vec({1.0}), too_long, vector(), 10, 5, ar},
      {"AR order limit before negative n", too_long, vector(), vector(), -1, 5, long_phi},
      {"negative burn_in", vec({0.5}), vector(), vector(), 10, -1, burn},
      {"negative burn_in with e", vector(), vector(), vector::Ones(10), 10, -1, burn},
      {"negative burn_in and negative total", vector(), vector(), vector(), -10, -1, burn},
      {"AR before negative burn_in", vec({1.5}), vector(), vector(), 10, -1, ar},
  };
  for (const auto& c : cases) {
    expect_invalid([&] { simulate(c.phi, c.theta, 0.0, c.n, c.e, c.burn_in, 3); }, c.message,
                   c.name);
  }
}

TEST(Simulate, OrdersUpToTheLimitAreAccepted) {
  const vector phi = vector::Constant(quorvex::max_simulation_order, 1e-4);  // sum 0.03
  const vector theta = vector::Constant(quorvex::max_simulation_order, 1e-4);
  EXPECT_EQ(simulate(phi, theta, 0.0, 5, vector(), 0, 3).size(), 5);
}

// n + burn_in of 2^32 - 2 values needs 8 (2 (2^32 - 2) + 2^31 - 1) bytes, about
// 86 GB: refused up front with a message, before any storage is touched.
TEST(Simulate, RequestsBeyondTheMachineAreRefused) {
  const std::uint64_t needed = 8 * (2 * (std::uint64_t{INT_MAX} * 2) + INT_MAX);
  if (needed <= quorvex::available_memory_bytes()) {
    GTEST_SKIP() << "this machine could hold the largest series";
  }
  try {
    simulate(vec({0.5}), vector(), 0.0, INT_MAX, vector(), INT_MAX, 3);
    ADD_FAILURE() << "no exception";
  } catch (const quorvex::allocation_too_large& error) {
    const std::bad_alloc& as_alloc = error;
    const std::string message = as_alloc.what();
    const std::string start = "simulate(n=2147483647, burn_in=2147483647) needs " +
                              std::to_string(needed) + " bytes (85.9 GB), more than the ";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
  }
  // Argument mistakes come first.
  expect_invalid([] { simulate(vector(), vector(), 0.0, INT_MAX, vec({1}), INT_MAX, 3); },
                 "Provided error vector has incorrect size.", "e before the memory check");
}

}  // namespace
