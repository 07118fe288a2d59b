// The robust road's Ceres solves of a seasonal model in its factors' own
// coefficients (kernels/seasonal_factors.hpp).
//
// A seasonal ARMA(p, q)(P, Q)_s is the ARMA model of the expanded orders
// (p + s P, q + s Q) whose coefficients are products of four factors. Solved
// in the expanded coefficients, as solve_from (estimators/frame.hpp) solves a
// plain ARMA model, the p + s P + q + s Q coefficients would move freely and
// the estimate would not be a product at all; so here the solver's parameters
// are the factors' coefficients
//   c = (phi_1 .. phi_p, theta_1 .. theta_q, Phi_1 .. Phi_P, Theta_1 .. Theta_Q)
// (one block) and mu (another), and the criterion reads the products. The
// derivatives of the products are carried by the jets through the expansion,
// so the solver sees the exact gradient in c.
//
// The region. The roots of a product are those of its factors, and the roots
// of Phi(B^s) are the s-th roots of those of Phi(w): a seasonal factor with
// roots of modulus rho in w puts s roots of modulus rho^(1 / s) in B. The
// margin of admissible_region.hpp read on the expanded polynomial would
// therefore ask |Phi_1| < 0.99^s (0.886 for monthly data) of a seasonal AR(1)
// factor; here each factor is held to the margin in its own variable
// (|Phi_1| < 0.99), as the other methods hold each factor to its own region.
// The criteria stay finite there: the expanded roots lie outside the unit
// circle, only closer to it.
//
// The solver form. Ceres minimises r^2 / 2 with r = c / c_0, c_0 the
// criterion at the start: the minimisers are those of c, but the line
// search's first step (the gradient itself) no longer grows with c. Unscaled,
// the BIP-MM criterion of the consistency shift's simulated series (10000
// values, c near 5000) made that step a hundred times the width of the
// region, and twenty halvings of it never came back inside: the solve ended
// where it began.
#pragma once

#include <ceres/ceres.h>

#include <functional>
#include <memory>
#include <optional>
#include <quorvex/records.hpp>
#include <string>
#include <utility>
#include <vector>

#include "criteria/criterion.hpp"
#include "estimators/frame.hpp"
#include "kernels/jet.hpp"
#include "kernels/seasonal_factors.hpp"
#include "solve/solve_summary.hpp"
#include "solve/standardise.hpp"
#include "solve/stop_callback.hpp"

namespace quorvex {

// Whether every factor of c (count() coefficients, the order above) has its
// roots beyond the margin of admissible_region.hpp in its own variable.
bool factors_admissible(const seasonal_factors& f, const double* c);

// The expanded parameters of factors c and mu.
arma_params expanded_params(const seasonal_factors& f, const vector& c, double mu);

// The factors' coefficients of expanded parameters (count() entries; exact
// for a product, the coefficients at the factors' own lags otherwise).
vector factor_coefficients(const seasonal_factors& f, const arma_params& x);

namespace robust {

// A criterion of the expanded model as a cost functor of the blocks (c, mu),
// restricted to the factors' region.
class factor_functor {
 public:
  factor_functor(std::unique_ptr<criterion> of, const seasonal_factors& f)
      : of_(std::move(of)), f_(f) {}

  template <typename T>
  bool operator()(T const* const* blocks, T* residual) const {
    const int k = f_.count();
    values_.resize(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) values_[j] = value_of(blocks[0][j]);
    if (!factors_admissible(f_, values_.data())) return false;
    // One entry at least, so that an empty part still has storage.
    std::vector<T> phi(static_cast<std::size_t>(f_.expanded_p()) + 1);
    std::vector<T> theta(static_cast<std::size_t>(f_.expanded_q()) + 1);
    const T* c = blocks[0];
    expand_factors(c, f_.p, c + f_.p + f_.q, f_.P, f_.s, -1.0, phi.data());
    expand_factors(c + f_.p, f_.q, c + f_.p + f_.q + f_.P, f_.Q, f_.s, 1.0, theta.data());
    if (!of_->form(phi.data(), theta.data(), blocks[1][0], residual)) return false;
    residual[0] /= divisor_;
    return std::isfinite(value_of(residual[0]));
  }

  // The solver form becomes c / divisor (a positive number).
  void divide_by(double divisor) { divisor_ = divisor; }

  // The criterion at factors c and mu, in double; NaN where it fails.
  double at(const vector& c, double mu) const;

 private:
  std::unique_ptr<criterion> of_;
  seasonal_factors f_;
  double divisor_ = 1.0;
  mutable std::vector<double> values_;
};

}  // namespace robust

// How solve_in_factors makes a criterion: make(m, unit) returns the
// criterion (criteria/criterion.hpp) on the model m, whose data are the
// caller's divided by unit.
using make_criterion = std::function<std::unique_ptr<criterion>(const arma_model& m, double unit)>;

// As solve_from, for a seasonal model with factors f (active; model.p and
// model.q its expanded orders), of the criterion `make` makes. The start
// `from` is read into the factors (factor_coefficients) and a factor outside
// its region is pulled inside. `held`, when given and not empty, holds
// count() + 1 values in the order (phi, theta, Phi, Theta, mu) and the
// caller's units, NaN for a free one. `stop` as in solve_from. The fit's
// params are the expanded products.
arma_fit solve_in_factors(const arma_model& model, const seasonal_factors& f, const arma_fit& start,
                          const arma_params& from, const make_criterion& make,
                          estimation_method method, const ceres::Solver::Options& options,
                          const stop_callback& stop, solve_summary* summary_out = nullptr,
                          const standardised_problem* standard = nullptr,
                          const std::vector<double>* held = nullptr);

}  // namespace quorvex
