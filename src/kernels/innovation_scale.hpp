// The scale of the innovations of an ARMA process from a robust scale of the
// series, through the MA(infinity) weights. One body for double and for jet.
//
// With the library's plus-sign MA polynomial the process is
//   y_t - mu = sum_{k>=0} lambda_k e_{t-k},  lambda_0 = 1,
//   lambda_k = sum_{j=1..min(p,k)} phi_j lambda_{k-j} + theta_k  (theta_k = 0, k > q),
// so var(y) = sigma_e^2 sum_k lambda_k^2 and the innovation scale is the scale
// of the series divided by the square root of that sum. Following Muler, Pena
// and Yohai's robust ARMA estimates (bounded innovation propagation), the sum
// beyond lambda_0 is shrunk by kappa^2 = 0.8725^2, because the scale of the
// series the recursion is started from is a bounded-loss M-scale:
//
//   sigma_e = series_scale / sqrt(1 + 0.8725^2 S),  S = lambda_1^2 + ... + lambda_K^2,
//
// with K = 99 - p (the same truncation as bip_sigma; no weight when p >= 99).
//
// Values at special points: white noise (p = q = 0) gives series_scale; an
// MA(1) gives series_scale / sqrt(1 + kappa^2 theta^2); an AR(1) gives
// series_scale / sqrt(1 + kappa^2 phi^2 (1 - phi^(2K)) / (1 - phi^2)).
//
// This differs from bip_sigma (kernels/bip_recursion.hpp), which the BIP-MM
// estimator keeps as it is: bip_sigma subtracts theta_k in the weights (the
// minus-sign MA convention) and divides by the factor itself instead of its
// square root. In the plus-sign convention of this library the subtraction
// cancels the weights of an ARMA(1,1) with phi = theta (lambda_k = 0 for every
// k >= 1), which leaves the scale at that of the series, well above the
// innovation scale; the bounded feedback of the recursion then lets large
// outliers through.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/bip_recursion.hpp"
#include "kernels/jet.hpp"

namespace quorvex {

// The weights go into `weights` (lambda_0 .. lambda_K, K = max(0, 99 - p));
// theta is read for k <= q only, so any q is safe.
template <typename T>
T innovation_scale(int p, int q, const T* phi, const T* theta, double series_scale,
                   std::vector<T>& weights) {
  using std::sqrt;
  const int last = p < k_bip_last_weight ? k_bip_last_weight - p : 0;
  weights.assign(static_cast<std::size_t>(last) + 1, T(0.0));
  weights[0] = T(1.0);
  T sum_squares(0.0);
  for (int k = 1; k <= last; ++k) {
    T value(0.0);
    for (int j = 1; j <= p && j <= k; ++j) value += phi[j - 1] * weights[k - j];
    if (k <= q) value += theta[k - 1];
    weights[k] = value;
    sum_squares += value * value;
  }
  return series_scale / sqrt(T(1.0) + k_bip_kappa_squared * sum_squares);
}

}  // namespace quorvex
