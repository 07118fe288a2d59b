// The multiplicative polynomials of a seasonal ARMA model and the ARMA model
// of the expanded orders they make.
//
// phi(B) Phi(B^s) = (1 - sum_i phi_i B^i)(1 - sum_k Phi_k B^{s k})
//                 = 1 - sum_j a_j B^j,
//   a_i += phi_i, a_{s k} += Phi_k, a_{i + s k} -= phi_i Phi_k;
// theta(B) Theta(B^s) = (1 + sum_i theta_i B^i)(1 + sum_k Theta_k B^{s k})
//                     = 1 + sum_j b_j B^j,
//   b_i += theta_i, b_{s k} += Theta_k, b_{i + s k} += theta_i Theta_k,
// of orders p + s P and q + s Q. Every criterion and kernel of an ARMA model
// reads (a, b, mu) unchanged; only the solver's coordinates
// (solve/solve_coordinates.hpp) and the covariance (fitting/inference.hpp) see the factors.
//
// With p < s (q < s) no product term falls on a lag below s or on a multiple
// of s, so a_i = phi_i (i <= p) and a_{s k} = Phi_k exactly: the factors are
// read back off the expanded coefficients without loss (factors_of below).
// The fitting road refuses p >= s with P > 0 (and q >= s with Q > 0), whose
// lags would overlap, as statsmodels does.
//
// A product is stationary (invertible) exactly when both factors are, so each
// factor is kept in its region by its own partial autocorrelation map.
#pragma once

#include <Eigen/Core>

namespace quorvex {

struct seasonal_factors {
  int p = 0, q = 0;         // the nonseasonal orders
  int P = 0, Q = 0, s = 0;  // the seasonal orders and the period
  bool active() const { return s > 0 && (P > 0 || Q > 0); }
  int expanded_p() const { return p + s * P; }
  int expanded_q() const { return q + s * Q; }
  // The factors' coefficients (phi, theta, Phi, Theta), without mu.
  int count() const { return p + q + P + Q; }
};

// a[0 .. p + s P) from phi[0 .. p) and Phi[0 .. P) (sign -1), or
// b[0 .. q + s Q) from theta and Theta (sign +1).
template <typename T>
void expand_factors(const T* low, int order, const T* seasonal, int seasonal_order, int s,
                    double sign, T* out) {
  const int size = order + s * seasonal_order;
  for (int j = 0; j < size; ++j) out[j] = T(0.0);
  for (int i = 0; i < order; ++i) out[i] += low[i];
  for (int k = 0; k < seasonal_order; ++k) {
    const int lag = s * (k + 1);
    out[lag - 1] += seasonal[k];
    for (int i = 0; i < order; ++i) out[lag + i] += sign * (low[i] * seasonal[k]);
  }
}

// The factors (phi, theta, Phi, Theta, mu), count() + 1 entries, of expanded
// parameters: exact when they are a product (see above), otherwise the
// coefficients at the factors' own lags, a start for the solve.
inline Eigen::VectorXd factors_of(const seasonal_factors& f, const Eigen::VectorXd& phi,
                                  const Eigen::VectorXd& theta, double mu) {
  Eigen::VectorXd out(f.count() + 1);
  int at = 0;
  for (int i = 0; i < f.p; ++i) out[at++] = phi[i];
  for (int i = 0; i < f.q; ++i) out[at++] = theta[i];
  for (int k = 0; k < f.P; ++k) out[at++] = phi[f.s * (k + 1) - 1];
  for (int k = 0; k < f.Q; ++k) out[at++] = theta[f.s * (k + 1) - 1];
  out[at] = mu;
  return out;
}

// The Jacobian of the expanded (a, b, mu) in the factors (phi, theta, Phi,
// Theta, mu) at `factors`: each expanded coefficient is bilinear in a factor
// pair, so its derivatives are the other factor's coefficients.
inline Eigen::MatrixXd expansion_jacobian(const seasonal_factors& f,
                                          const Eigen::VectorXd& factors) {
  const int ep = f.expanded_p(), eq = f.expanded_q();
  Eigen::MatrixXd out = Eigen::MatrixXd::Zero(ep + eq + 1, f.count() + 1);
  const int theta0 = f.p, big_phi0 = f.p + f.q, big_theta0 = f.p + f.q + f.P;
  for (int i = 0; i < f.p; ++i) out(i, i) = 1.0;
  for (int i = 0; i < f.q; ++i) out(ep + i, theta0 + i) = 1.0;
  for (int k = 0; k < f.P; ++k) {
    const int lag = f.s * (k + 1);
    out(lag - 1, big_phi0 + k) = 1.0;
    for (int i = 0; i < f.p; ++i) {
      out(lag + i, i) -= factors[big_phi0 + k];
      out(lag + i, big_phi0 + k) -= factors[i];
    }
  }
  for (int k = 0; k < f.Q; ++k) {
    const int lag = f.s * (k + 1);
    out(ep + lag - 1, big_theta0 + k) = 1.0;
    for (int i = 0; i < f.q; ++i) {
      out(ep + lag + i, theta0 + i) += factors[big_theta0 + k];
      out(ep + lag + i, big_theta0 + k) += factors[theta0 + i];
    }
  }
  out(ep + eq, f.count()) = 1.0;
  return out;
}

}  // namespace quorvex
