// The cleaning filter: the exact Kalman filter of an ARMA(p, q) model with its
// mean (kernels/kalman_filter.hpp: stationary start, m = max(p, q + 1) states,
// unit innovation variance) whose update is the bounded one with a
// redescending psi, so that an outlying observation is not let into the state.
//
// At each step, with v_t = y_t - Z' a_{t|t-1}, f_t = Z' P_{t|t-1} Z (units of
// sigma^2) and the standardised error r_t = v_t / (sigma sqrt(f_t)),
//   a_{t|t} = a_{t|t-1} + P_{t|t-1} Z sigma psi(r_t) / sqrt(f_t),
//   P_{t|t} = P_{t|t-1} - w_t P_{t|t-1} Z Z' P_{t|t-1} / f_t,  w_t = psi(r_t) / r_t,
// with psi = psi_opt (the identity on |r| <= 2, zero beyond 3; w = 1 at r = 0).
// While every |r_t| <= 2 this is the Gaussian filter; an observation beyond 3
// prediction standard deviations leaves the state at its prediction and the
// covariance at its predicted size, as if it had not been observed. The
// filtered level is
//   a_{t|t}[0] = y_t - v_t + sigma sqrt(f_t) psi(r_t),
// the observation with its prediction error bounded: the cleaned value. A
// missing value (NaN) is predicted through without an update, as in the
// Gaussian filter; its level is the prediction.
//
// One step of look-back tells a genuine shock from a faulty reading. A large
// error at t is either a faulty reading (an additive outlier: y_{t+1} follows
// the process without it) or a genuine shock of the process (an innovation
// outlier, or the start of a level shift: y_{t+1} follows from y_t itself).
// The bounded update bets on the first; when y_{t+1} is then itself beyond 2
// prediction standard deviations of the bounded state's prediction but
// within 2 of what the state would predict had y_t been let in whole, the
// data have answered: the filter takes the Gaussian update of y_t instead
// (its level is y_t itself, kept in the cleaned series) and predicts y_{t+1}
// from it. (Asking only which prediction is closer would also take in a
// faulty reading of 4 sigma in an AR(1) with phi = 0.6 whenever the next
// innovation lies near phi times the reading's size, about one in nine.) Without the look-back a
// genuine shock is rejected and so are the values that follow it, as each lies far from a state
// that never took the shock in: a run of flags, a cleaned series that erases a real event, and a
// forecast from the wrong state. A faulty reading stays rejected: y_{t+1}
// lies far from a state that takes it in. (The last observation has no
// successor: it stays bounded.)
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <utility>

#include "kernels/kalman_filter.hpp"
#include "kernels/losses.hpp"

namespace quorvex {

struct cleaning_filter_path {
  Eigen::VectorXd v;                 // prediction errors, data units
  Eigen::VectorXd f;                 // their variances in units of sigma^2
  Eigen::VectorXd level;             // filtered levels a_{t|t}[0]
  Eigen::VectorXd state;             // a_{n-1|n-1}
  Eigen::MatrixXd state_covariance;  // P_{n-1|n-1}, units of sigma^2
};

namespace detail {

// The end of psi_opt's linear part: an error beyond it is discounted, and the
// look-back takes the observation in whole when the next one lies beyond it
// for the bounded state and within it for the state that takes it in.
constexpr double k_look_back_bound = 2.0;

// The bounded update by psi_opt at the scale sigma, on a form whose P is in
// units of sigma^2 (so the prediction standard deviation in data units is
// sigma sqrt(f)); it keeps v_t, f_t and the filtered level of each step. An
// error of exactly zero has the weight 1 of psi_opt(r) / r near zero.
template <typename Path>
struct cleaning_record {
  static constexpr bool freezes = false;
  Path& path;
  double sigma;
  // The step before, when its observation was discounted (|r| > 2): its
  // prediction (a-, P-) and innovation, for the look-back; `taken_in` is the
  // filter that takes that observation in whole.
  mutable bool discounted = false;
  mutable kalman_workspace<double> before;
  mutable kalman_innovation<double> before_in{0.0, 0.0};
  mutable kalman_workspace<double> taken_in;

  bool skips(double y) const { return std::isnan(y); }
  // A missing value: predicted through without an update (v_t is NaN), its
  // level the prediction.
  template <typename Form>
  void gap(int t, const Form& form, const kalman_workspace<double>& ws) const {
    path.f[t] = form.level_variance(ws.cov_pred);
    path.v[t] = std::numeric_limits<double>::quiet_NaN();
    path.level[t] = form.level(ws.alpha_pred);
    discounted = false;
  }
  template <typename Form>
  void observe(int t, double y, const Form& form, kalman_workspace<double>& ws) const {
    kalman_innovation<double> in = innovate(form, y, ws);
    if (discounted) {
      // Had y_{t-1} been let in whole, would y_t follow from it?
      taken_in = before;
      gaussian_update(form, taken_in, before_in);
      form.predict(taken_in);
      const kalman_innovation<double> other = innovate(form, y, taken_in);
      const double r_bounded = std::abs(in.v) / (sigma * std::sqrt(in.f));
      const double r_taken_in = std::abs(other.v) / (sigma * std::sqrt(other.f));
      if (r_bounded > k_look_back_bound && r_taken_in <= k_look_back_bound) {
        ws.alpha_pred = taken_in.alpha_pred;
        ws.cov_pred = taken_in.cov_pred;
        path.level[t - 1] = form.level(taken_in.alpha);
        in = other;
      }
    }
    path.f[t] = in.f;
    path.v[t] = in.v;
    const double d = sigma * std::sqrt(in.f);
    discounted = std::abs(in.v) > k_look_back_bound * d;
    if (discounted) {
      before = ws;
      before_in = in;
    }
    bounded_update(
        form, ws, in, d, [](double r) { return psi_opt(r); }, 1.0);
    path.level[t] = form.level(ws.alpha);
  }
};

}  // namespace detail

// Runs the filter over y[0..n) at innovation scale sigma > 0. Returns false,
// leaving `path` untouched, where the AR part is not stationary.
inline bool cleaning_filter(const double* y, int n, const double* phi, int p, const double* theta,
                            int q, double mu, int m, double sigma, cleaning_filter_path& path) {
  cleaning_filter_path out{Eigen::VectorXd(n), Eigen::VectorXd(n), Eigen::VectorXd(n), {}, {}};
  detail::cleaning_record<cleaning_filter_path> record{out, sigma};
  kalman_workspace<double> ws;
  if (!filter_from_stationary_start(y, n, phi, p, theta, q, mu, m, ws, record)) return false;
  // The last filtered state, and its covariance in units of sigma^2.
  path = std::move(out);
  path.state = std::move(ws.alpha);
  path.state_covariance = std::move(ws.cov);
  return true;
}

}  // namespace quorvex
