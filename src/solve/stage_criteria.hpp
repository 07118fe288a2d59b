// A stage's criterion (criteria/criterion.hpp) as the package's solver sees
// it: a functor of the solver's coordinates x (solve_coordinates.hpp) that
// evaluates the criterion's solver form, for double and jet, and the
// criterion's value in the caller's units.
#pragma once

#include <cmath>
#include <memory>
#include <quorvex/records.hpp>
#include <vector>

#include "criteria/criterion.hpp"
#include "kernels/jet.hpp"
#include "kernels/workspace.hpp"
#include "solve/solve_coordinates.hpp"
#include "solve/standardise.hpp"

namespace quorvex {

// The values of y that are observed (not NaN): the n of the likelihood of a
// series with gaps.
inline int observed_count(const vector& y) {
  int count = 0;
  for (Eigen::Index t = 0; t < y.size(); ++t) count += std::isnan(y[t]) ? 0 : 1;
  return count;
}

// The criterion c of a stage at params, all in the caller's units, as the
// fitting road minimises it: on the standardised copy of the model (centred on
// its median mu, divided by its M-scale sigma, see solve/standardise.hpp)
// and carried back to the caller's units by the criterion's units rule. For
// all criteria but the filtered tau one this is the criterion on the caller's series up to
// rounding; the robust filter of filtered tau starts its state at zero, which is not
// equivariant, so its criterion is defined on the standardised series, where
// zero is the series' median. fixed_scale is in the caller's units (mm, bmm).
double stage_criterion(const arma_model& model, const criterion_facts& stage, double fixed_scale,
                       const arma_params& params);
// The same on a standardised problem already made: fixed_scale and params in
// the caller's units.
double stage_criterion(const standardised_problem& problem, const criterion_facts& stage,
                       double fixed_scale, const arma_params& params);

// The same criterion of a series y for the orders (p, q), without a model
// record where the stage does not need one: mle's exact likelihood is
// affine-equivariant with c(a y + b) = c(y) + 2 n log a, so its value in the
// caller's units is that of the filter run on y itself, to rounding, and no
// median, M-scale or standardised copy is made. Other stages build the model
// (check_model's errors) and go through stage_criterion.
double series_criterion(const vector& y, int p, int q, const criterion_facts& stage,
                        double fixed_scale, const arma_params& params);

class stage_functor {
 public:
  stage_functor(std::unique_ptr<criterion> of, const solve_coordinates& coordinates);
  // The stage's criterion on `model` (a model in any units); fixed_scale in
  // the model's units (mm, bmm; ignored otherwise).
  stage_functor(const arma_model& model, const criterion_facts& stage, double fixed_scale,
                const solve_coordinates& coordinates);

  const criterion& of() const { return *criterion_; }
  const solve_coordinates& coordinates() const { return coordinates_; }
  const arma_model& model() const { return criterion_->model(); }
  int num_outputs() const { return criterion_->num_outputs(); }

  // The solver form at x. Returns false outside the criterion's domain (a
  // non-stationary AR part for mle).
  template <typename T>
  bool operator()(T const* const* blocks, T* out) const;

  // The criterion c at a parameter set on this functor's model, in double;
  // NaN outside its domain.
  double criterion_at(const arma_params& params) const { return criterion_->value(params); }
  // c from the solver form f.
  double criterion_from_form(double f) const { return criterion_->from_form(f); }

 private:
  template <typename T>
  struct params_buffers {
    vec_t<T> phi, theta, work;
  };

  std::unique_ptr<criterion> criterion_;
  solve_coordinates coordinates_;
  per_number_type<params_buffers> buffers_;
};

template <typename T>
bool stage_functor::operator()(T const* const* blocks, T* out) const {
  params_buffers<T>& b = buffers_.get<T>();
  const int p = model().p, q = model().q;
  b.phi.resize(p);
  b.theta.resize(q);
  b.work.resize(std::max(std::max(p, q), 1));
  T mu(0.0);
  coordinates_.to_params(blocks[0], b.phi.data(), b.theta.data(), mu, b.work.data());
  return criterion_->form(b.phi.data(), b.theta.data(), mu, out);
}

}  // namespace quorvex
