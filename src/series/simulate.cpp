// Simulation of an ARMA(p, q) series with location mu:
//
//   x_t - mu = phi_1 (x_{t-1} - mu) + ... + phi_p (x_{t-p} - mu)
//              + eps_t + theta_1 eps_{t-1} + ... + theta_q eps_{t-q}.
//
// The series is generated from zeros over n + burn_in steps and only its last n
// values are returned, so that the start-up transient is discarded. The
// recursion starts at t = r + 1 (r = max(p, q)): x_0 .. x_r stay 0, and since
// every lag index is then at least 1, neither x_0 nor eps_0 ever enters it.
//
// Innovations are standard normal draws of std::normal_distribution<double>
// over std::mt19937_64, one engine and one distribution for the whole call, so
// a seed gives the same series as the standard library's generator would. When
// the caller supplies the innovations e of the returned part, the burn-in
// innovations are drawn from the engine seeded with seed + 1. Seed 0 (and
// seed + 1 = 0 for the burn-in) asks for a fresh seed on every call.
//
// Every argument is checked before anything is sized: a mistake is refused at
// once, and so is a request that the machine cannot hold or a root test that
// would run for minutes.
#include <algorithm>
#include <cstdint>
#include <quorvex/simulate.hpp>
#include <random>
#include <stdexcept>
#include <string>

#include "kernels/conditional_residuals.hpp"
#include "records/allocation_limit.hpp"
#include "series/fresh_seed.hpp"

namespace quorvex {
namespace {

// The engine for a caller's seed: the 32-bit seed sign-extended to 64 bits, or
// a fresh 64-bit seed for 0.
std::mt19937_64 engine_for(int seed) {
  return std::mt19937_64(seed == 0 ? fresh_seed()
                                   : static_cast<std::uint64_t>(static_cast<std::int64_t>(seed)));
}

// Refuses a polynomial whose root test would take too long (see
// max_simulation_order).
void check_order(const vector& coefficients, const char* name, const char* test) {
  if (coefficients.size() <= max_simulation_order) return;
  throw std::invalid_argument(std::string(name) + " has " + std::to_string(coefficients.size()) +
                              " coefficients, more than the " +
                              std::to_string(max_simulation_order) +
                              " that simulate accepts: the " + test +
                              " test solves an eigenvalue problem whose cost grows with the "
                              "cube of the order.");
}

}  // namespace

vector simulate(const vector& phi, const vector& theta, double mu, int n, const vector& e,
                int burn_in, int seed) {
  const Eigen::Index p = phi.size(), q = theta.size();
  const Eigen::Index r = std::max(p, q);

  check_order(phi, "phi", "stationarity");
  if (p > 0 && !is_stationary(phi)) {
    throw std::invalid_argument("AR parameters must specify a stationary process.");
  }
  check_order(theta, "theta", "invertibility");
  if (q > 0 && !is_invertible(theta)) {
    throw std::invalid_argument("MA parameters must specify an invertible process.");
  }
  // A negative burn-in would place the returned window before the series.
  if (burn_in < 0) throw std::invalid_argument("Burn-in period must not be negative.");
  if (n < 0) throw std::invalid_argument("Sample size n must not be negative.");
  if (e.size() > 0 && e.size() != n) {
    throw std::invalid_argument("Provided error vector has incorrect size.");
  }

  // 64-bit, so that n + burn_in cannot overflow. The innovations and the
  // series take total doubles each, and the returned copy n more.
  const std::int64_t total = static_cast<std::int64_t>(n) + burn_in;
  const std::uint64_t bytes =
      (2 * static_cast<std::uint64_t>(total) + static_cast<std::uint64_t>(n)) * sizeof(double);
  check_allocation(
      bytes, "simulate(n=" + std::to_string(n) + ", burn_in=" + std::to_string(burn_in) + ")");

  vector eps(total);
  std::normal_distribution<double> normal(0.0, 1.0);
  if (e.size() > 0) {
    // seed + 1 in 32-bit arithmetic, wrapping at the top of the range; a
    // fresh seed when the caller asked for one or when seed + 1 wraps to 0.
    const int burn_seed = seed == 0 ? 0 : static_cast<int>(static_cast<std::uint32_t>(seed) + 1u);
    std::mt19937_64 engine = engine_for(burn_seed);
    for (int t = 0; t < burn_in; ++t) eps[t] = normal(engine);
    eps.tail(n) = e;
  } else {
    std::mt19937_64 engine = engine_for(seed);
    for (std::int64_t t = 0; t < total; ++t) eps[t] = normal(engine);
  }

  const double c = arma_intercept(phi.data(), static_cast<int>(p), mu);

  vector x = vector::Zero(total);
  for (std::int64_t t = r + 1; t < total; ++t) {
    double value;
    if (p > 0) {
      double ar = 0.0;
      for (Eigen::Index j = 0; j < p; ++j) ar += phi[j] * x[t - 1 - j];
      value = (c + eps[t]) + ar;
    } else {
      value = mu + eps[t];
    }
    if (q > 0) {
      double ma = 0.0;
      for (Eigen::Index j = 0; j < q; ++j) ma += theta[j] * eps[t - 1 - j];
      value += ma;
    }
    x[t] = value;
  }
  return x.tail(n);
}

}  // namespace quorvex
