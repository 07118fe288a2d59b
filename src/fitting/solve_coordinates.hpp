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
#pragma once

#include <quorvex/records.hpp>
#include <vector>

#include "kernels/jet.hpp"
#include "kernels/partial_autocorrelation_map.hpp"

namespace quorvex {

struct solve_coordinates {
  int p = 0, q = 0;
  bool stationary = true;  // AR part through the partial autocorrelations
  bool invertible = true;  // MA part likewise
  double mu_centre = 0.0;  // c above
  double mu_reach = 0.0;   // R above; 0 leaves mu free

  int size() const { return p + q + 1; }

  // (phi, theta, mu) from x. work holds at least max(p, q) entries.
  template <typename T>
  void to_params(const T* x, T* phi, T* theta, T& mu, T* work) const {
    if (stationary) {
      coefficients_from_partials(x, p, phi, work);
    } else {
      for (int j = 0; j < p; ++j) phi[j] = x[j];
    }
    if (invertible) {
      coefficients_from_partials(x + p, q, theta, work);
      for (int j = 0; j < q; ++j) theta[j] = -theta[j];
    } else {
      for (int j = 0; j < q; ++j) theta[j] = x[p + j];
    }
    if (mu_reach > 0.0) {
      using std::tanh;
      mu = mu_centre + mu_reach * tanh((x[p + q] - mu_centre) / mu_reach);
    } else {
      mu = x[p + q];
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
};

}  // namespace quorvex
