// The registry of the package's fitting methods: one row per method that
// quorvex.fit takes, holding every fact about the method that a caller, the
// package's checks or its presentation read. Everything that lists, checks or
// describes the methods (the Python constants METHODS and ESTIMATORS, the
// command line's choices, the summary's labels, the type stubs' Method
// Literal, the tests' method lists) reads this table, so a new method is one
// row here besides its own criterion and stages.
//
// This header shows the facts of each row; the table itself
// (src/fitting/fit_method_registry.cpp) holds each row's facts beside the
// runner of its stages, which only the fitting road sees.
#pragma once

#include <string>
#include <vector>

namespace quorvex {

struct fit_method {
  // The name quorvex.fit takes ("mle", ...) and the name a person reads
  // ("exact Gaussian maximum likelihood", ...).
  const char* name;
  const char* display_name;
  // A robust method: its criterion bounds the influence of outliers, its
  // start is the robust one under start="auto", its information criteria
  // rest on the tau scale of its residuals, and auto_fit chooses its
  // differences by the robust tests.
  bool robust;
  // An estimator in its own right (a column of quorvex.compare); false for
  // a road that chooses between estimators.
  bool estimator;
  // The fit's loglik is a Gaussian log-likelihood, so that AIC and BIC are
  // the usual ones; false for the robust methods, whose loglik is the tau
  // pseudo-log-likelihood (the Gaussian form with the tau scale of the
  // residuals in place of the innovation variance).
  bool gaussian_likelihood;
  // The summary's labels of loglik, aic and bic: what they are, so that a
  // robust criterion is never read as a Gaussian likelihood.
  const char* loglik_label;
  const char* aic_label;
  const char* bic_label;
  // The criterion runs a Kalman-type filter over a state of dimension
  // max(p, q + 1), whose cost grows with its square per observation: the
  // order limit on that dimension applies (check_order_cost).
  bool filtered_state;
  // The largest MA order the method accepts (the BIP recursion's weights
  // are defined up to q = 99; the others take the estimators' common limit).
  int max_ma_order;
  // What the method takes beyond a plain ARMA(p, d, q): seasonal AR and MA
  // factors (seasonal differences every method takes), parameters held fixed
  // (and with them a trend without a constant).
  bool seasonal_arma;
  bool fixed_parameters;
  // Missing values inside the series are skipped by default (the exact
  // likelihood is that of the observed values); every method skips them when
  // asked, without differences.
  bool skips_missing_by_default;
  // A fit's cost relative to a recursion of the same order, as select_order
  // estimates a grid's processor time (measured on one core, bench/order_cost.py).
  double relative_cost;
};

// Every method, in the order the documentation lists them: the classical
// ones, the robust estimators, then the recommended robust road.
const std::vector<fit_method>& fit_methods();

// The row of `name`; throws std::invalid_argument naming the methods for any
// other name.
const fit_method& find_fit_method(const std::string& name);

// The names of the methods whose `fact` is true, in the registry's order,
// for a message: "ols, mle, s and mm".
std::string methods_with(bool fit_method::*fact);

}  // namespace quorvex
