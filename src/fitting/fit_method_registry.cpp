// The rows of the method registry (quorvex/fit_methods.hpp).
#include <quorvex/fit_methods.hpp>
#include <stdexcept>

#include "kernels/bip_recursion.hpp"
#include "records/model_checks.hpp"

namespace quorvex {

namespace {

constexpr const char* k_gaussian_loglik = "Log Likelihood";
constexpr const char* k_tau_loglik = "Tau Pseudo-LL";

}  // namespace

const std::vector<fit_method>& fit_methods() {
  // Columns: name, display name, robust, estimator, Gaussian likelihood, the
  // three labels, filtered state, largest MA order, seasonal AR/MA, fixed,
  // skips missing by default, relative cost.
  static const std::vector<fit_method> table = {
      {"ols", "conditional least squares", false, true, true, k_gaussian_loglik, "AIC", "BIC",
       false, k_max_estimation_order, true, true, false, 1.0},
      {"mle", "exact Gaussian maximum likelihood", false, true, true, k_gaussian_loglik, "AIC",
       "BIC", true, k_max_estimation_order, true, true, true, 1.0},
      {"s", "S estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC", false,
       k_max_estimation_order, true, true, false, 1.0},
      {"mm", "MM estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC", false,
       k_max_estimation_order, true, true, false, 1.0},
      {"ftau", "filtered tau estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC",
       true, k_max_estimation_order, true, true, false, 3.0},
      {"bip_mm", "BIP-MM estimator", true, true, false, k_tau_loglik, "Tau AIC", "Tau BIC", false,
       k_bip_max_q, true, true, false, 1.5},
      // The road chooses between an efficient MM and a tightly bounded BIP-MM
      // fit by an outlier pretest; its candidates are not solved in the
      // coordinates that hold parameters or seasonal factors.
      {"robust", "robust (BIP-MM road)", true, false, false, k_tau_loglik, "Tau AIC", "Tau BIC",
       false, k_bip_max_q, false, false, false, 2.0},
  };
  return table;
}

const fit_method& find_fit_method(const std::string& name) {
  for (const fit_method& method : fit_methods()) {
    if (name == method.name) return method;
  }
  std::string names;
  for (const fit_method& method : fit_methods())
    names += std::string(names.empty() ? "" : ", ") + method.name;
  throw std::invalid_argument("unknown method \"" + name + "\": expected one of " + names + ".");
}

}  // namespace quorvex
