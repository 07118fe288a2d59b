// The asymptotic bias of a BIP-MM fit with a tight bounding function, at the
// Gaussian ARMA it estimates, found by simulation: the shift that makes the
// robust BIP-MM stage of the robust road (robust_road.hpp) consistent.
//
// Why. The bounded recursion feeds back eta_cb(a_t / sigma) in place of each
// residual a_t; on a Gaussian series every genuine innovation beyond 2 cb
// scale units is fed back clipped, and the residuals after it carry the
// difference. The BIP-MM estimate T then converges not to the parameters x
// of the process but to a point T(F_x) = x + b(x). With cb = 0.65, about a
// fifth of the innovations are clipped, and b is far from negligible near the
// invertibility boundary: about +0.08 on theta for an MA(1) with theta = -0.8,
// more than the bias a tenth of large additive outliers leaves in the fit.
//
// How. b(x) is estimated at the estimate itself: a Gaussian series z of the
// ARMA with the estimated (phi, theta) and unit innovations is simulated, its
// scale is the BIP-S criterion at the innovation scale at those parameters
// (fitting/robust_criteria.hpp), and the same BIP-MM criterion (bound cb, at
// that scale) is minimised on z from the estimate; the shift is the solution
// minus the estimate, in (phi, theta). The corrected estimate x - b(x) is one
// step of indirect inference (Gourieroux, Monfort and Renault) with BIP-MM as
// the auxiliary estimator, the simulated binding function taken as a shift:
// T(F_{x - b}) = x to first order. It is the Fisher-consistency correction of
// robust statistics, T_c(F) = T(F) - b(T(F)); under contamination T_c keeps
// the robustness of T and loses its bias at the model.
//
// The simulated series has length max(10000, 2n), a fixed seed and a burn-in
// of 1000: a fit is a function of its data alone, and the simulation's own
// error (a standard deviation of about 0.022 on theta for an MA(1) near the
// boundary at 10000, falling as one over the square root of the length)
// stays well below the error of the estimate itself.
// mu is not shifted: the bounded recursion is symmetric in the innovations.
//
// A seasonal model (factors active) is simulated from its expanded
// coefficients, and the BIP-MM fit of the simulated series is solved in the
// factors (factor_solve.hpp), as the road solves the data: b is the shift of
// the factors' coefficients (phi, theta, Phi, Theta). The binding function is
// then read in the coordinates the estimate lives in, so x - b(x) is again a
// product of factors, each kept in its own region by the road; a shift of the
// expanded coefficients mapped back would not be (the products' coefficients
// at the cross lags i + s k have no shift of their own to take).
#pragma once

#include <ceres/ceres.h>

#include <quorvex/records.hpp>
#include <vector>

#include "kernels/seasonal_factors.hpp"
#include "solve/solve_summary.hpp"
#include "solve/stop_callback.hpp"

namespace quorvex {

constexpr int k_shift_min_length = 10000;
constexpr int k_shift_burn_in = 1000;
constexpr int k_shift_seed = 20090611;

// b at x (which must be admissible, with p = model.p, q = model.q), as the p
// shifts of phi followed by the q shifts of theta. Zeros when p + q = 0 or
// when the simulated fit yields no finite solution. The solve on the
// simulated series runs with `options`, polls `stop` (solve_from) and, when given, writes its
// summary to summary_out. simulated_length > 0 replaces the length above (for differences of b,
// which common random numbers make precise on a shorter series). held: the fit's held parameters
// (road::fixed), or null: the simulated fit holds the same (phi, theta) coefficients at x's values,
// and their shifts are 0. factors: a seasonal model's (active): x is a product of them, the shift
// has their count() entries, and held is in the order (phi, theta, Phi,
// Theta, mu).
vector consistency_shift(const arma_model& model, const arma_params& x, double bound,
                         const ceres::Solver::Options& options, const stop_callback& stop,
                         solve_summary* summary_out = nullptr, int simulated_length = 0,
                         const std::vector<double>* held = nullptr,
                         const seasonal_factors& factors = {});

}  // namespace quorvex
