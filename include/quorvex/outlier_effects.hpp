// The size and test statistic of an outlier of each type at a given time, in
// the manner of Chen and Liu (1993, JASA 88, 284-297) and Tsay (1988), read
// off the residuals of a fitted ARMA model.
//
// With pi(B) = phi(B) / theta(B) = sum_j c_j B^j (c_0 = 1; phi(B) = 1 -
// sum phi_j B^j, theta(B) = 1 + sum theta_j B^j, so c_j + sum_i theta_i
// c_{j-i} = -phi_j), the residuals of the linear filter, e_t = pi(B)(y_t -
// mu), of a series with one outlier of size w at time T are
//   e_t = a_t + w x_{t-T},   t >= T,
// with the outlier's signature x_j after the filter:
//   AO  additive outlier (one faulty reading), xi(B) = 1:      x_j = c_j
//   IO  innovation outlier (a genuine shock the dynamics carry), xi = theta/phi:
//                                                              x_0 = 1, x_j = 0
//   LS  level shift, xi = 1 / (1 - B):                         x_j = c_0 + ... + c_j
//   TC  temporary change, xi = 1 / (1 - delta B):              x_j = sum_i delta^(j-i) c_i
// Least squares on the residuals from T on gives
//   w = sum_j x_j e_{T+j} / sum_j x_j^2,
//   tau = w sqrt(sum_j x_j^2) / sigma,
// sigma the innovation scale (the robust scale of a robust fit, so that the
// outliers themselves do not inflate it). The residuals are those of the
// ordinary recursion at the fit's estimates (pre-sample values zero), which
// carry an outlier's effect forward exactly as the signatures above assume.
// The statistics of several outliers are each computed as if it were alone
// (one pass; Chen and Liu iterate with joint re-estimation). The sums of AO,
// IO and TC run over the k_outlier_window residuals from T on: their
// signatures have died out long before, at a cost that does not grow with
// the series. A level shift moves every reading after T, so its sums run to
// the end of the series: past the window its signature has settled at
// pi(1) = phi(1) / theta(1), and the residuals there enter through their
// suffix sum, at no cost per position.
#pragma once

#include <Eigen/Core>
#include <quorvex/records.hpp>
#include <vector>

namespace quorvex {

// The types, in the order of the columns of outlier_effects.
enum class outlier_type { additive = 0, innovation = 1, level_shift = 2, temporary_change = 3 };
constexpr int k_outlier_types = 4;
// The decay of a temporary change (Chen and Liu's choice).
constexpr double k_temporary_change_decay = 0.7;
// The residuals from T on that the statistics of AO, IO and TC read.
constexpr int k_outlier_window = 1000;

struct outlier_effects_table {
  Eigen::MatrixXd size;       // rows: the positions asked for; columns: AO, IO, LS, TC
  Eigen::MatrixXd statistic;  // tau, same shape
};

// The effects at each position in `at` (0-based, within [0, y.size())) of
// the ARMA (phi, theta, mu) with innovation scale sigma. Throws
// std::invalid_argument for a position outside the series, a non-positive
// sigma or non-finite parameters.
//
// With d > 0 the model is ARIMA(p, d, q) in the levels y, mu the mean of the
// d-th differences: the filter is pi(B) = phi(B) (1 - B)^d / theta(B) on
// y_t - mu t^d / d!, whose d-th differences are w_t - mu, so an outlier's
// signature is that of the levels (an additive outlier in the levels is one
// reading, not the pair its differences make). With seasonal differences D > 0
// of period s the integration is delta(B) = (1 - B)^d (1 - B^s)^D and the
// trend mu t^k / (k! s^D), k = d + D, whose delta-differences are mu.
outlier_effects_table outlier_effects(const vector& y, const vector& phi, const vector& theta,
                                      double mu, double sigma, const std::vector<long>& at,
                                      double decay = k_temporary_change_decay, int d = 0,
                                      int seasonal_differences = 0, int period = 0);

// One typed outlier: where, what and how large (in the data's units).
struct outlier_event {
  long at = 0;
  outlier_type type = outlier_type::additive;
  double size = 0.0;
};

// What the outliers add to a series of length n, in the levels of the
// ARIMA(p, d, q) (phi, theta): each event's xi(B) applied to an impulse of
// its size at its time (AO w at T; IO w psi_{t-T}, psi the weights of
// theta(B) / (phi(B) (1 - B)^d), the shock carried by the model's dynamics;
// LS w from T on; TC w decay^(t-T) from T on), summed. The series less this
// path is the series adjusted for the outliers, on which the model is
// re-estimated when the outliers are identified jointly with it (Chen and
// Liu's iteration). Throws std::invalid_argument for a position outside the
// series or non-finite parameters.
// With seasonal differences D > 0 of period s the integration is (1 - B)^d
// (1 - B^s)^D, as in outlier_effects.
vector outlier_paths(int n, const vector& phi, const vector& theta,
                     const std::vector<outlier_event>& events,
                     double decay = k_temporary_change_decay, int d = 0,
                     int seasonal_differences = 0, int period = 0);

}  // namespace quorvex
