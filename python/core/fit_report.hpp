// The report of a fit as the package reads it: the class FitReport of
// quorvex._core, read-only, with the fit's fields as properties (NumPy arrays
// for the vectors and matrices), picklable, and copied with some fields
// replaced by replaced(**fields).
#pragma once

#include <pybind11/pybind11.h>

#include <quorvex/regression_fitting.hpp>

namespace quorvex::core {

namespace py = pybind11;

// The report of a fit without regressors is that of a regression with none:
// empty beta and beta_start, no rounds.
using package_report = regression_fit_report;

inline package_report without_regression(fit_report report) {
  package_report out;
  out.arma = std::move(report);
  return out;
}

}  // namespace quorvex::core
