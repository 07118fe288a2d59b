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
// innovations are drawn from the engine seeded with seed + 1.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <new>
#include <random>
#include <stdexcept>

#include <quorvex/simulate.hpp>

namespace quorvex {
namespace {

// The calendar time in seconds, reduced to a 32-bit seed.
int clock_seed() {
  return static_cast<int>(static_cast<std::uint32_t>(std::time(nullptr)));
}

// The engine is seeded with the 32-bit seed sign-extended to 64 bits.
std::mt19937_64 engine_for(int seed) {
  return std::mt19937_64(static_cast<std::uint64_t>(static_cast<std::int64_t>(seed)));
}

}  // namespace

vector simulate(const vector& phi, const vector& theta, double mu, int n, const vector& e,
                int burn_in, int seed) {
  if (seed == 0) seed = clock_seed();
  const Eigen::Index p = phi.size(), q = theta.size();
  const Eigen::Index r = std::max(p, q);
  // 64-bit, so that n + burn_in cannot overflow.
  const std::int64_t total = static_cast<std::int64_t>(n) + burn_in;

  if (p > 0 && !is_stationary(phi)) {
    throw std::invalid_argument("AR parameters must specify a stationary process.");
  }
  if (q > 0 && !is_invertible(theta)) {
    throw std::invalid_argument("MA parameters must specify an invertible process.");
  }
  // A negative burn-in would place the returned window before the series.
  if (burn_in < 0) throw std::invalid_argument("Burn-in period must not be negative.");
  if (total < 0) throw std::bad_alloc();

  vector eps(total);
  std::normal_distribution<double> normal(0.0, 1.0);
  if (e.size() > 0) {
    if (e.size() != n) throw std::invalid_argument("Provided error vector has incorrect size.");
    // seed + 1 in 32-bit arithmetic, wrapping at the top of the range.
    int burn_seed = static_cast<int>(static_cast<std::uint32_t>(seed) + 1u);
    if (burn_seed == 0) burn_seed = clock_seed();
    std::mt19937_64 engine = engine_for(burn_seed);
    for (int t = 0; t < burn_in; ++t) eps[t] = normal(engine);
    eps.tail(n) = e;
  } else {
    // A negative n leaves no window to return.
    if (n < 0) throw std::bad_alloc();
    std::mt19937_64 engine = engine_for(seed);
    for (std::int64_t t = 0; t < total; ++t) eps[t] = normal(engine);
  }

  double phi_sum = 0.0;
  for (Eigen::Index j = 0; j < p; ++j) phi_sum += phi[j];
  const double c = (1.0 - phi_sum) * mu;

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
