// The rows of the method registry (quorvex/fit_methods.hpp).
#include <quorvex/fit_methods.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "criteria/criterion.hpp"
#include "fitting/method_roads.hpp"
#include "kernels/bip_recursion.hpp"
#include "records/model_checks.hpp"

namespace quorvex {

namespace {

constexpr const char* k_gaussian_loglik = "Log Likelihood";
constexpr const char* k_tau_loglik = "Tau Pseudo-LL";

}  // namespace

const std::vector<method_road>& method_road_table() {
  // Columns of the facts: name, display name, robust, estimator, Gaussian
  // likelihood, the three labels, filtered state, largest MA order, seasonal
  // AR/MA, fixed, skips missing by default, relative cost; then the runner of
  // the method's stages, or for a method of one stage none and the name of
  // its criterion (method_roads.hpp).
  static const std::vector<method_road> table = {
      {{"ols", "conditional least squares", false, true, true, k_gaussian_loglik, "AIC", "BIC",
        false, k_max_estimation_order, true, true, false, 1.0},
       nullptr,
       "ols"},
      {{"mle", "exact Gaussian maximum likelihood", false, true, true, k_gaussian_loglik, "AIC",
        "BIC", true, k_max_estimation_order, true, true, true, 1.0},
       &run_mle_converged},
      {{"s", "S estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC", false,
        k_max_estimation_order, true, true, false, 1.0},
       &run_s_converged},
      {{"mm", "MM estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC", false,
        k_max_estimation_order, true, true, false, 1.0},
       &run_mm_converged},
      {{"ftau", "filtered tau estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC",
        true, k_max_estimation_order, true, true, false, 3.0},
       nullptr,
       "ftau"},
      {{"bip_mm", "BIP-MM estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC", false,
        k_bip_max_q, true, true, false, 1.5},
       &run_bip_mm_converged},
      // The road chooses between an efficient MM and a tightly bounded BIP-MM
      // fit by an outlier pretest; its candidates hold parameters in their
      // own solves and solve a seasonal model in its factors
      // (fitting/factor_solve.hpp).
      {{"robust", "robust (BIP-MM road)", true, false, false, k_tau_loglik, "Tau AIC", "Tau BIC",
        false, k_bip_max_q, true, true, false, 2.0},
       &run_robust_road},
  };
  return table;
}

const std::vector<fit_method>& fit_methods() {
  static const std::vector<fit_method> facts = [] {
    std::vector<fit_method> out;
    for (const method_road& row : method_road_table()) out.push_back(row.facts);
    return out;
  }();
  return facts;
}

const method_road& find_road(const std::string& name) {
  for (const method_road& row : method_road_table()) {
    if (name == row.facts.name) return row;
  }
  std::string names;
  for (const method_road& row : method_road_table())
    names += std::string(names.empty() ? "" : ", ") + row.facts.name;
  throw std::invalid_argument("unknown method \"" + name + "\": expected one of " + names + ".");
}

const fit_method& find_fit_method(const std::string& name) {
  const method_road& road = find_road(name);
  return fit_methods()[static_cast<std::size_t>(&road - method_road_table().data())];
}

std::string methods_with(bool fit_method::*fact) {
  std::vector<std::string> names;
  for (const method_road& row : method_road_table()) {
    if (row.facts.*fact) names.emplace_back(row.facts.name);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return out;
}

}  // namespace quorvex
