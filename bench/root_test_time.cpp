// Time of the stationarity test (the eigenvalue problem of the companion
// matrix, src/series/roots.cpp) against the AR order, for three kinds of
// coefficients: all equal to 1e-4; small random ones (|phi_j| < 0.5 / p); and a
// single seasonal lag, 1 - 0.5 z^p, whose roots all share one modulus. These
// figures set the largest order simulate accepts (max_simulation_order).
//
// Build and run from the repository root (no CMake target, so the library
// build is untouched):
//   g++ -O2 -DNDEBUG -std=c++17 -Iinclude -Isrc -I/usr/include/eigen3 \
//       bench/root_test_time.cpp src/series/roots.cpp -o /tmp/root_test_time
//   /tmp/root_test_time [largest order, default 2000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <quorvex/simulate.hpp>
#include <random>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The fastest of five runs up to order 500; above it one run, which takes long
// enough for the noise of the machine not to matter.
double seconds_for(const quorvex::vector& phi) {
  const int repeats = phi.size() > 500 ? 1 : 5;
  double best = 1e300;
  for (int k = 0; k < repeats; ++k) {
    const clock_type::time_point start = clock_type::now();
    volatile bool stationary = quorvex::is_stationary(phi);
    (void)stationary;
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    if (elapsed < best) best = elapsed;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::vector<int> orders = {100, 200, 250, 300, 400, 500, 750, 1000, 1500, 2000};
  std::mt19937_64 engine(1);
  std::printf("%6s %12s %12s %12s   (seconds)\n", "order", "constant", "random", "seasonal");
  for (const int p : orders) {
    if (p > largest) break;
    const quorvex::vector constant = quorvex::vector::Constant(p, 1e-4);
    std::uniform_real_distribution<double> uniform(-0.5 / p, 0.5 / p);
    quorvex::vector random(p);
    for (int j = 0; j < p; ++j) random[j] = uniform(engine);
    quorvex::vector seasonal = quorvex::vector::Zero(p);
    seasonal[p - 1] = 0.5;
    std::printf("%6d %12.4f %12.4f %12.4f\n", p, seconds_for(constant), seconds_for(random),
                seconds_for(seasonal));
    std::fflush(stdout);
  }
  return 0;
}
