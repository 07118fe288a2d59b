/*
 * Minimises a criterion of a seasonal model over its factors' coefficients and mu, then returns
 * the fit in expanded form. The start is converted to standard units, read into factors,
 * overwritten with any held values and pulled inside the admissible region before the criterion is
 * first evaluated. Ceres then works on a rescaled criterion of the standardised data, while the
 * reported cost comes from a second, unscaled functor on the caller's data. Both functors refuse a
 * point whose factors break the margin.
 */
#include "fitting/factor_solve.hpp"

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "fitting/admissible_region.hpp"
#include "solve/ceres_minimiser.hpp"

namespace quorvex {
namespace {

// Shrinking rounds before a factor of a start is given up for zero.
constexpr int k_max_shrink_rounds = 200;

// A factor's parts in c: (first entry, size, sign of its polynomial).
struct factor_part {
  int first, count;
  double sign;
};

std::vector<factor_part> parts_of(const seasonal_factors& f) {
  // The sign follows the polynomial's convention: 1 - phi B for the autoregressive parts, 1 +
  // theta B for the moving-average ones. The offsets repeat the order of c, phi, theta, Phi,
  // Theta.
  return {{0, f.p, -1.0}, {f.p, f.q, 1.0}, {f.p + f.q, f.P, -1.0}, {f.p + f.q + f.P, f.Q, 1.0}};
}

// c with each factor outside its region pulled inside: its free coefficients
// c_j multiplied by 0.9^j (which divides every root by 0.9) until it is
// admissible, or set to zero.
void pull_inside(const seasonal_factors& f, vector& c, const std::vector<bool>& fixed) {
  for (const factor_part& part : parts_of(f)) {
    double* at = c.data() + part.first;
    // A single coefficient of 1.2 becomes 1.08, then 0.972, which is inside the 0.99 margin after
    // two rounds. Held coefficients can keep a factor outside however far the free ones shrink, so
    // the last round zeroes the free ones and leaves the loop.
    for (int round = 0; !roots_beyond_margin(at, part.count, part.sign); ++round) {
      double power = 1.0;
      for (int j = 0; j < part.count; ++j) {
        // The power advances before the skip, so a free coefficient after a held one still gets
        // the exponent of its own lag.
        power *= 0.9;
        if (fixed[static_cast<std::size_t>(part.first + j)]) continue;
        at[j] = round == k_max_shrink_rounds || !std::isfinite(at[j]) ? 0.0 : at[j] * power;
      }
      if (round == k_max_shrink_rounds) break;
    }
  }
}

}  // namespace

bool factors_admissible(const seasonal_factors& f, const double* c) {
  for (const factor_part& part : parts_of(f)) {
    if (!roots_beyond_margin(c + part.first, part.count, part.sign)) return false;
  }
  return true;
}

arma_params expanded_params(const seasonal_factors& f, const vector& c, double mu) {
  arma_params out(vector(f.expanded_p()), vector(f.expanded_q()), mu);
  const double* x = c.data();
  // With phi = 0.5, Phi = 0.4 and s = 12 the product has 0.5 at lag 1, 0.4 at lag 12 and -0.2 at
  // lag 13; the moving-average product below has a plus sign in its cross terms.
  expand_factors(x, f.p, x + f.p + f.q, f.P, f.s, -1.0, out.phi.data());
  expand_factors(x + f.p, f.q, x + f.p + f.q + f.P, f.Q, f.s, 1.0, out.theta.data());
  return out;
}

vector factor_coefficients(const seasonal_factors& f, const arma_params& x) {
  return factors_of(f, x.phi, x.theta, x.mu).head(f.count());
}

namespace robust {

double factor_functor::at(const vector& c, double mu) const {
  const double* blocks[2] = {c.data(), &mu};
  double value = 0.0;
  // A refused point becomes NaN, which callers can test, rather than the 0.0 that value starts
  // with.
  if (!(*this)(blocks, &value)) return std::nan("");
  return value;
}

}  // namespace robust

arma_fit solve_in_factors(const arma_model& model, const seasonal_factors& f, const arma_fit& start,
                          const arma_params& from, const make_criterion& make,
                          estimation_method method, const ceres::Solver::Options& options,
                          const stop_callback& stop, solve_summary* summary_out,
                          const standardised_problem* standard, const std::vector<double>* held) {
  check_model(model);
  // Declared at function scope because `standard` and `units` may refer into it until the end.
  std::optional<standardised_problem> own;
  if (standard == nullptr) standard = &own.emplace(standardised_problem_of(model));
  const unit_change& units = standard->units;
  auto solver = std::make_unique<robust::factor_functor>(make(standard->model, units.scale), f);
  const robust::factor_functor final_functor(make(model, 1.0), f);
  const solve_settings how{method, options, stop, summary_out, held};
  ensure_logging();
  const int k = f.count();
  const bool holds = held != nullptr && !held->empty();
  std::vector<bool> fixed(static_cast<std::size_t>(k + 1), false);
  for (int i = 0; holds && i <= k; ++i)
    fixed[i] = !std::isnan((*held)[static_cast<std::size_t>(i)]);

  // The working copy the solver changes in place, in standard units.
  const arma_params standard_from = to_standard(from, units);
  vector c = factor_coefficients(f, standard_from);
  double mu = standard_from.mu;
  std::vector<int> held_factors;
  for (int i = 0; i < k; ++i) {
    // Coefficients do not depend on the data's units and are copied as given; only mu needs
    // converting. The indices collected here are ascending, as SubsetManifold requires.
    if (fixed[i]) c[i] = (*held)[static_cast<std::size_t>(i)], held_factors.push_back(i);
  }
  if (fixed[k]) mu = units.to_standard((*held)[static_cast<std::size_t>(k)]);
  // Must follow the held values, which decide how far the free ones shrink, and precede the
  // evaluation below, which would give NaN outside the region.
  pull_inside(f, c, fixed);
  const bool nothing_free = static_cast<int>(held_factors.size()) == k && fixed[k];
  const double first = std::abs(solver->at(c, mu));
  // Makes the criterion start at 1 in size, so 5000 at the start is divided by 5000. A zero or
  // non-finite start leaves the divisor at 1.
  if (std::isfinite(first) && first > 0.0) solver->divide_by(first);

  std::unique_ptr<ceres::DynamicCostFunction> cost = autodiff_cost(std::move(solver));
  cost->AddParameterBlock(k);
  cost->AddParameterBlock(1);
  cost->SetNumResiduals(1);
  solve_summary summary;
  std::string report = "every parameter held";
  if (!nothing_free) {
    ceres::Problem problem;
    // The problem takes ownership of the cost here; when nothing is free it is never released and
    // the unique_ptr deletes it.
    problem.AddResidualBlock(cost.release(), nullptr, c.data(), &mu);
    if (static_cast<int>(held_factors.size()) == k) {
      problem.SetParameterBlockConstant(c.data());
    } else if (!held_factors.empty()) {
      problem.SetManifold(c.data(), new ceres::SubsetManifold(k, held_factors));
    }
    if (fixed[k]) problem.SetParameterBlockConstant(&mu);
    const std::vector<ceres_minimiser::block> layout = {{c.data(), k}, {&mu, 1}};
    ceres_minimiser solver(problem, layout, how.options);
    vector x = values_of(layout);
    summary = solver.minimise(x, how.stop);
    report = solver.full_report();
  }
  double level = units.from_standard(mu);
  // Held values exactly as given (the solve held mu in standard units).
  if (fixed[k]) level = (*held)[static_cast<std::size_t>(k)];
  // Evaluated on the caller's data with no divisor, so costs from different starts can be
  // compared.
  const double final_cost = final_functor.at(c, level);
  return detail::solved_fit(model, start, expanded_params(f, c, level), final_cost,
                            nothing_free ? nullptr : &summary, report, how);
}

}  // namespace quorvex
