// Time of one run of each Kalman filter kernel (the hot loops of mle and
// ftau), in double and in the solver's jet, per observation. The kernels are
// header-only, so the same file builds against any tree whose kernels keep
// these signatures: build it from two trees and run both pinned to one core,
// back to back, to compare a change of the filters.
//
// Build and run from the repository root (no CMake target, so the library
// build is untouched):
//   g++ -O3 -DNDEBUG -std=c++17 -Iinclude -Isrc -I/usr/include/eigen3 \
//       bench/kalman_filter_time.cpp -o /tmp/kalman_filter_time
//   taskset -c 12 /tmp/kalman_filter_time [n, default 5000]
//
// Cases: ARMA(1,1) and ARMA(2,2) at fixed parameters; the exact likelihood
// (kalman_criterion, the module's mle), its steady-state form
// (steady_state_innovations, the package's mle; it freezes after a few dozen
// steps, so it mostly times the state recursion) and the same with a gap every
// 50 values (the full recursion after each gap), and the robust filter
// (robust_filter_into, ftau). Printed: the median of 15 runs, ns per
// observation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/kalman_likelihood.hpp"
#include "kernels/robust_filter.hpp"
#include "kernels/steady_state_innovations.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using quorvex::jet;

template <typename F>
double median_ns_per_obs(int n, F run) {
  std::vector<double> times;
  for (int k = 0; k < 15; ++k) {
    const clock_type::time_point start = clock_type::now();
    run();
    times.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + 7, times.end());
  return times[7] / n;
}

template <typename T>
std::vector<T> as(const std::vector<double>& x) {
  std::vector<T> out;
  for (std::size_t i = 0; i < x.size(); ++i) {
    T v(x[i]);
    if constexpr (!std::is_same_v<T, double>) v.v[i % quorvex::k_jet_stride] = 1.0;
    out.push_back(v);
  }
  return out;
}

template <typename T>
void time_case(const char* type, const std::vector<double>& y, const std::vector<double>& gaps,
               const std::vector<double>& phi_d, const std::vector<double>& theta_d) {
  const int n = static_cast<int>(y.size());
  const int p = static_cast<int>(phi_d.size()), q = static_cast<int>(theta_d.size());
  const int m = std::max(p, q + 1);
  const std::vector<T> phi = as<T>(phi_d), theta = as<T>(theta_d);
  const T mu(0.5);
  volatile double sink = 0.0;
  const double exact = median_ns_per_obs(n, [&] {
    T c;
    quorvex::kalman_criterion(y.data(), n, phi.data(), p, theta.data(), q, mu, m, c);
    sink = sink + quorvex::value_of(c);
  });
  std::vector<T> e(n), u(n), d(n);
  quorvex::kalman_workspace<T> ws;
  const double steady = median_ns_per_obs(n, [&] {
    T s;
    quorvex::steady_state_innovations(y.data(), n, phi.data(), p, theta.data(), q, mu, m, e.data(),
                                      s, ws);
    sink = sink + quorvex::value_of(s);
  });
  const double steady_gaps = median_ns_per_obs(n, [&] {
    T s;
    quorvex::steady_state_innovations(gaps.data(), n, phi.data(), p, theta.data(), q, mu, m,
                                      e.data(), s, ws);
    sink = sink + quorvex::value_of(s);
  });
  const Eigen::MatrixXd start = quorvex::robust_autocovariance_matrix(
      Eigen::Map<const Eigen::VectorXd>(y.data(), n).eval(), m, m, 1.0);
  quorvex::robust_filter_workspace<T> rws;
  const double robust = median_ns_per_obs(n, [&] {
    quorvex::robust_filter_into(y.data(), n, phi.data(), p, theta.data(), q, mu, m, 1.0, start,
                                u.data(), d.data(), rws);
    sink = sink + quorvex::value_of(u[n - 1]);
  });
  std::printf("ARMA(%d,%d) %-6s  exact %6.1f  steady %6.1f  steady+gaps %6.1f  robust %6.1f\n", p,
              q, type, exact, steady, steady_gaps, robust);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  for (const auto& [phi, theta] :
       {std::pair<std::vector<double>, std::vector<double>>{{0.6}, {0.3}},
        std::pair<std::vector<double>, std::vector<double>>{{0.5, -0.3}, {0.4, 0.2}}}) {
    std::vector<double> y(n), gaps(n), eps(n);
    for (int t = 0; t < n; ++t) eps[t] = normal(rng);
    for (int t = 0; t < n; ++t) {
      double v = 0.5 + eps[t];
      for (std::size_t j = 0; j < phi.size(); ++j)
        if (t > static_cast<int>(j)) v += phi[j] * (y[t - 1 - j] - 0.5);
      for (std::size_t j = 0; j < theta.size(); ++j)
        if (t > static_cast<int>(j)) v += theta[j] * eps[t - 1 - j];
      y[t] = v;
      gaps[t] = t % 50 == 49 ? std::numeric_limits<double>::quiet_NaN() : v;
    }
    time_case<double>("double", y, gaps, phi, theta);
    time_case<jet>("jet", y, gaps, phi, theta);
  }
  return 0;
}
