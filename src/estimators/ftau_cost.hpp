// Objective of the filtered tau estimator.
//
// The robust filter turns (phi, theta, mu) into prediction errors u_t and
// prediction standard deviations d_t. With s the bisquare M-scale of the
// median-centred series, a_t = d_t / s and the rescaled errors
// u~_t = u_t / a_t live in the units of s. The objective is
//   Q = sum_t log(a_t^2) + n log(sigma_M^2 T),
//   sigma_M = M-scale of u~ (bisquare, delta 0.5),
//   T = sum_t rho_tau(u~_t / sigma_M),
// i.e. n log(tau^2) + sum log(a_t^2) + n log(n) with tau^2 = sigma_M^2 T / n
// the squared tau scale of the rescaled errors: a Gaussian likelihood in which
// the residual variance is replaced by a robust tau scale. Sums run over all n
// entries, including u_0 = 0 and d_0 = 1 (the term log(1/s^2)).
//
// The filter's start covariance clips the median-centred series at 1.345 s,
// in units of s, so that Q(a y + b) = Q(y) + 2 n log a for every a > 0: the
// criterion has the same minimisers in every unit.
//
// s and the filter's start covariance depend only on the data, so they are
// computed once when the functor is built. The jet evaluation uses s as the
// jet M-scale computes it (start median * (1/0.6745), mean = sum * (1/n)); it
// can differ from the double value in the last bits.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <quorvex/records.hpp>
#include <type_traits>
#include <vector>

#include "estimators/param_blocks.hpp"
#include "kernels/jet.hpp"
#include "kernels/losses.hpp"
#include "kernels/m_scale.hpp"
#include "kernels/order_statistics.hpp"
#include "kernels/robust_filter.hpp"
#include "kernels/workspace.hpp"

namespace quorvex::estimators::ftau {

// max(p, q + 1), the state dimension of the ARMA(p, q) state-space form.
inline int state_dimension(int p, int q) {
  return static_cast<int>(std::max(static_cast<double>(p), static_cast<double>(q) + 1.0));
}

// Filter outputs, rescaled errors, the filter's state and the M-scale scratch.
template <typename T>
struct ftau_buffers {
  vec_t<T> u, d, u_tilde;
  robust_filter_workspace<T> filter;
  std::vector<T> sort;
};

struct cost {
  explicit cost(const arma_model& model_in)
      : model(model_in), state_dim(state_dimension(model_in.p, model_in.q)) {
    const Eigen::Index n = std::max(0, model.n);
    const Eigen::VectorXd y = model.y.head(n);
    if (n > 0) {
      std::vector<double> sorted(y.data(), y.data() + n);
      const double med = median_in_place(sorted.begin(), sorted.end());
      const Eigen::VectorXd centred = y.array() - med;
      const jet_vector centred_jet = centred.cast<jet>();
      std::vector<double> scratch;
      std::vector<jet> jet_scratch;
      scale = m_scale_of(
          centred.data(), centred.size(), [](double v) { return rho_bisquare(v); },
          k_bisquare_scale_delta, scratch);
      scale_jet =
          m_scale_of(
              centred_jet.data(), centred_jet.size(), [](const jet& v) { return rho_bisquare(v); },
              jet(k_bisquare_scale_delta), jet_scratch)
              .a;
    }
    start_cov = robust_autocovariance_matrix(y, state_dim, state_dim, scale);
  }

  arma_model model;
  int state_dim;
  double scale = 0.0;      // s, as the double evaluation uses it
  double scale_jet = 0.0;  // s, as the jet evaluation uses it
  Eigen::MatrixXd start_cov;

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    using std::log;
    const param_triple<T> params = unpack_params(model, blocks);
    ftau_buffers<T>& b = buffers_.get<T>();
    const Eigen::Index n = model.n;
    const double s = std::is_same_v<T, double> ? scale : scale_jet;
    b.u.resize(n);
    b.d.resize(n);
    b.u_tilde.resize(n);
    robust_filter_into(model.y.data(), n, params.phi.data(), model.p, params.theta.data(), model.q,
                       params.mu, state_dim, s, start_cov, b.u.data(), b.d.data(), b.filter);

    T log_sum(0.0);
    for (Eigen::Index t = 0; t < n; ++t) {
      const T a = b.d[t] / s;
      b.u_tilde[t] = b.u[t] / a;
      log_sum += log(a * a);
    }
    const T sigma_m = m_scale_of(
        b.u_tilde.data(), static_cast<std::size_t>(n), [](const T& v) { return rho_bisquare(v); },
        T(k_bisquare_scale_delta), b.sort);
    T tau_sum(0.0);
    for (Eigen::Index t = 0; t < n; ++t) tau_sum += rho_tau(b.u_tilde[t] / sigma_m);
    residual[0] = log_sum + static_cast<double>(n) * log(sigma_m * sigma_m * tau_sum);
    return true;
  }

 private:
  per_number_type<ftau_buffers> buffers_;
};

}  // namespace quorvex::estimators::ftau
