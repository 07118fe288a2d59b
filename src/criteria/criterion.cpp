/*
 * Supplies what the criteria share: set-up of the model copy, evaluation of the criterion in
 * double, defaults for members a criterion may leave out, and lookup of the table rows. A row
 * found by name or method carries the make function that builds its criterion. The value then runs
 * from the virtual solver form through from_form.
 */
#include "criteria/criterion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvex {

criterion::criterion(const arma_model& model) : model_(model) {
  // Entries past n are dropped, so the count below covers the fitted series alone: n = 5 with one
  // NaN gives observed_ = 4 and gaps_ true.
  model_.y = model.y.head(model.n);
  for (Eigen::Index t = 0; t < model_.y.size(); ++t) observed_ += std::isnan(model_.y[t]) ? 0 : 1;
  gaps_ = observed_ < model_.n;
}

criterion::~criterion() = default;

double criterion::value(const arma_params& params) const {
  // At least one slot, because out[0] is read below whenever the form is not least squares.
  std::vector<double> out(static_cast<std::size_t>(std::max(num_outputs(), 1)));
  if (!form(params.phi.data(), params.theta.data(), params.mu, out.data())) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (!least_squares()) return from_form(out[0]);
  double total = 0.0;
  // Outputs 3 and 4 hand f = 25 to from_form, with no factor 1/2.
  for (double v : out) total += v * v;
  return from_form(total);
}

namespace {

[[noreturn]] void not_read(const criterion& of, const char* what) {
  throw std::logic_error(std::string("the criterion ") + of.facts().name + " has no " + what +
                         ": its precision rule does not read one.");
}

}  // namespace

double criterion::likelihood_terms() const { not_read(*this, "Gaussian likelihood"); }
double criterion::log_likelihood(double) const { not_read(*this, "Gaussian likelihood"); }

// False tells the caller that out was left unwritten.
bool criterion::residuals(const double*, const double*, double, double*) const { return false; }
bool criterion::residuals(const jet*, const jet*, const jet&, jet*) const { return false; }

m_estimator_form criterion::m_form(const vector&, double) const {
  not_read(*this, "M-estimator form");
}

// Rows no other file reads by name (each defined beside its criterion).
extern const criterion_facts k_ftau_criterion;

const std::vector<const criterion_facts*>& criteria() {
  // Holds addresses of the rows, not copies, so a returned pointer stays valid for the whole run.
  static const std::vector<const criterion_facts*> table = {
      &k_ols_criterion, &k_mle_criterion, &k_s_criterion,   &k_bs_criterion,
      &k_mm_criterion,  &k_bmm_criterion, &k_ftau_criterion};
  return table;
}

const criterion_facts* find_criterion(const std::string& name) {
  for (const criterion_facts* facts : criteria())
    if (name == facts->name) return facts;
  return nullptr;
}

const criterion_facts& criterion_named(const std::string& name) {
  if (const criterion_facts* facts = find_criterion(name)) return *facts;
  std::string names;
  for (const criterion_facts* facts : criteria())
    names += std::string(names.empty() ? "" : ", ") + facts->name;
  throw std::invalid_argument("unknown stage \"" + name + "\": expected one of " + names + ".");
}

const criterion_facts& criterion_of(estimation_method method) {
  for (const criterion_facts* facts : criteria())
    if (facts->method == method) return *facts;
  throw std::invalid_argument("the Hannan-Rissanen start has no criterion.");
}

}  // namespace quorvex
