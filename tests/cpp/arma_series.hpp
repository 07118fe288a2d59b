// The one ARMA simulator of the C++ tests, independent of the library's own:
//   x_t = sum_j phi_j x_{t-j} + e_t + sum_j theta_j e_{t-j},  y_t = mu + x_{t+burn},
// started from zeros, with normal innovations of standard deviation sd.
//
// The innovations come from one of three seeded streams, so that each test
// keeps the series its expectations were written for: Box-Muller over the
// 64-bit Mersenne Twister (whose output sequence the C++ standard fixes, so
// the series is the same whatever the standard library; the default), or the
// standard library's normal distribution over the 64-bit or 32-bit Twister.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace quorvex_test {

class normal_source {
 public:
  explicit normal_source(std::uint64_t seed) : engine_(seed) {}
  double operator()() {
    const double u1 = (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53;
    const double u2 = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::mt19937_64 engine_;
};

enum class normal_stream { box_muller_64, library_64, library_32 };

inline Eigen::VectorXd simulate_arma(const std::vector<double>& phi,
                                     const std::vector<double>& theta, double mu, int n,
                                     std::uint64_t seed, double sd = 1.0, int burn = 300,
                                     normal_stream stream = normal_stream::box_muller_64) {
  normal_source box_muller(seed);
  std::mt19937_64 engine_64(seed);
  std::mt19937 engine_32(static_cast<std::uint32_t>(seed));
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto draw = [&]() {
    switch (stream) {
      case normal_stream::library_64:
        return normal(engine_64);
      case normal_stream::library_32:
        return normal(engine_32);
      case normal_stream::box_muller_64:
        break;
    }
    return box_muller();
  };
  const int total = n + burn;
  std::vector<double> x(total, 0.0), e(total, 0.0);
  for (int t = 0; t < total; ++t) {
    e[t] = sd * draw();
    double v = e[t];
    for (std::size_t j = 0; j < phi.size(); ++j)
      if (t - 1 - static_cast<int>(j) >= 0) v += phi[j] * x[t - 1 - j];
    for (std::size_t j = 0; j < theta.size(); ++j)
      if (t - 1 - static_cast<int>(j) >= 0) v += theta[j] * e[t - 1 - j];
    x[t] = v;
  }
  Eigen::VectorXd y(n);
  for (int t = 0; t < n; ++t) y[t] = mu + x[burn + t];
  return y;
}

}  // namespace quorvex_test
