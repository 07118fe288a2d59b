// The coordinates the package's solver moves in: x = (AR part, MA part, mu)
// with k = p + q + 1 entries, on the standardised series.
//
// When the fit keeps the AR part stationary, its p coordinates are the
// tanh-transformed partial autocorrelations of kernels/
// partial_autocorrelation_map.hpp, so every x is a stationary point of the
// region and the region's boundary lies at infinity; otherwise they are phi
// itself. The same holds for the MA part and invertibility (theta = -phi(x)).
// A solver that moves freely in x therefore keeps the estimates where the
// settings ask, as statsmodels does with its own transformation.
//
// mu is its own coordinate, or, with a reach R > 0 about a centre c,
//   mu = c + R tanh((x - c) / R):
// the identity to within (|mu - c| / R)^2 / 3 near c, and never farther than
// R from it. Where the AR part nears a unit root the criterion is flat in mu
// (only the intercept (1 - sum phi) mu is identified), and an unbounded solve
// can run mu off by orders of magnitude on data within a few units; with c
// the middle of the data's range and R ten ranges it cannot, and no
// estimate a stationary model gives a series of that range is affected.
//
// A seasonal model (seasonal.active()): p and q are the expanded orders of
// kernels/seasonal_factors.hpp, and x holds the coordinates of the four factors phi,
// theta, Phi, Theta (each its own partial autocorrelations when its region is
// kept, so the product is stationary or invertible) then mu's; fixed is in the
// order (phi, theta, Phi, Theta, mu). to_params gives the expanded
// coefficients, which every criterion reads as those of ARMA(p, q).
#pragma once

#include <algorithm>
#include <cmath>
#include <quorvex/records.hpp>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/partial_autocorrelation_map.hpp"
#include "kernels/seasonal_factors.hpp"

namespace quorvex {

struct solve_coordinates {
  int p = 0, q = 0;
  bool stationary = true;  // AR part through the partial autocorrelations
  bool invertible = true;  // MA part likewise
  double mu_centre = 0.0;  // c above
  double mu_reach = 0.0;   // R above; 0 leaves mu free
  // Values held fixed, in the order (phi, theta, mu) and the units of the
  // series solved; NaN marks a free parameter, and empty holds none. A part
  // kept in its region is fixed whole or not at all (its coordinates are
  // functions of all its coefficients together); fixed values take no
  // coordinate, so x has only the free ones: the AR coordinates, the MA
  // coordinates, then mu's.
  std::vector<double> fixed;
  // The factors of a seasonal model; inactive (the default) otherwise.
  seasonal_factors seasonal;

  bool is_fixed(int i) const { return !fixed.empty() && !std::isnan(fixed[i]); }
  // The coordinates of the AR part (p) and of the MA part (q), and whether mu
  // has one.
  int ar_size() const { return part_size(0, p, stationary); }
  int ma_size() const { return part_size(p, q, invertible); }
  int mu_index() const { return seasonal.active() ? seasonal.count() : p + q; }
  bool mu_free() const { return !is_fixed(mu_index()); }
  int size() const {
    if (seasonal.active()) return factor_size() + (mu_free() ? 1 : 0);
    return ar_size() + ma_size() + (mu_free() ? 1 : 0);
  }

  // (phi, theta, mu) from x. work holds at least max(p, q) entries.
  template <typename T>
  void to_params(const T* x, T* phi, T* theta, T& mu, T* work) const {
    if (seasonal.active()) {
      seasonal_to_params(x, phi, theta, mu);
      return;
    }
    const T* at = x;
    if (stationary && ar_size() == p) {
      coefficients_from_partials(at, p, phi, work);
      at += p;
    } else {
      for (int j = 0; j < p; ++j) phi[j] = is_fixed(j) ? T(fixed[j]) : *at++;
    }
    if (invertible && ma_size() == q) {
      coefficients_from_partials(at, q, theta, work);
      for (int j = 0; j < q; ++j) theta[j] = -theta[j];
      at += q;
    } else {
      for (int j = 0; j < q; ++j) theta[j] = is_fixed(p + j) ? T(fixed[p + j]) : *at++;
    }
    if (!mu_free()) {
      mu = T(fixed[p + q]);
    } else if (mu_reach > 0.0) {
      using std::tanh;
      mu = mu_centre + mu_reach * tanh((*at - mu_centre) / mu_reach);
    } else {
      mu = *at;
    }
  }

  arma_params params_at(const vector& x) const;

  // x of a parameter set. A part outside its region (a start that is not
  // stationary or not invertible) is first pulled inside: its roots are
  // moved out to modulus 1 / 0.95 or beyond, as a start should be. Partial
  // autocorrelations are clipped to +-0.99 so that a start never sits where
  // the transformation is flat.
  vector from_params(const arma_params& params) const;

  // The largest |partial autocorrelation| of the constrained parts at x (0
  // when no part is constrained): how close the estimate is to the boundary.
  double boundary_closeness(const vector& x) const;

 private:
  int part_size(int first, int count, bool constrained) const {
    int free = 0;
    for (int j = 0; j < count; ++j) free += is_fixed(first + j) ? 0 : 1;
    return constrained && free > 0 ? count : free;
  }

  // A seasonal model's four factors: (first entry in the factor order, size,
  // kept in its region, the sign of the map: -1 for the MA factors).
  struct factor_part {
    int first, count;
    bool constrained;
    double sign;
  };
  std::vector<factor_part> factor_parts() const {
    const seasonal_factors& f = seasonal;
    return {{0, f.p, stationary, 1.0},
            {f.p, f.q, invertible, -1.0},
            {f.p + f.q, f.P, stationary, 1.0},
            {f.p + f.q + f.P, f.Q, invertible, -1.0}};
  }
  int factor_size() const {
    int out = 0;
    for (const factor_part& part : factor_parts())
      out += part_size(part.first, part.count, part.constrained);
    return out;
  }

  template <typename T>
  void seasonal_to_params(const T* x, T* phi, T* theta, T& mu) const {
    const seasonal_factors& f = seasonal;
    std::vector<T> factors(static_cast<std::size_t>(f.count()));
    std::vector<T> work(static_cast<std::size_t>(std::max(f.count(), 1)));
    const T* at = x;
    for (const factor_part& part : factor_parts()) {
      T* out = factors.data() + part.first;
      if (part.constrained && part_size(part.first, part.count, true) == part.count &&
          part.count > 0) {
        coefficients_from_partials(at, part.count, out, work.data());
        for (int j = 0; j < part.count; ++j) out[j] *= part.sign;
        at += part.count;
      } else {
        for (int j = 0; j < part.count; ++j)
          out[j] = is_fixed(part.first + j) ? T(fixed[part.first + j]) : *at++;
      }
    }
    const T* low = factors.data();
    expand_factors(low, f.p, low + f.p + f.q, f.P, f.s, -1.0, phi);
    expand_factors(low + f.p, f.q, low + f.p + f.q + f.P, f.Q, f.s, 1.0, theta);
    if (!mu_free()) {
      mu = T(fixed[mu_index()]);
    } else if (mu_reach > 0.0) {
      using std::tanh;
      mu = mu_centre + mu_reach * tanh((*at - mu_centre) / mu_reach);
    } else {
      mu = *at;
    }
  }
};

// x with the held values of `fixed` (the order (phi, theta, mu), NaN for a
// free one; empty holds none) in place, exactly as given: a solve holds them
// in standard units, whose round trip can move them in the last place.
arma_params with_held_values(arma_params x, const std::vector<double>& fixed);

}  // namespace quorvex
