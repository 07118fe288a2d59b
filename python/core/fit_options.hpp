// The fitting options of quorvex.fit as keyword arguments, read into the
// fit_settings of the fitting road. One reader for every binding that takes
// them by name, so that an option added to fit_settings is added here once.
#pragma once

#include <pybind11/pybind11.h>

#include <quorvex/fitting.hpp>
#include <vector>

namespace quorvex::core {

namespace py = pybind11;

// Reads method, start, tol, maxiter, enforce_stationarity and
// enforce_invertibility, outlier_threshold and d (the differences) from `options` (each optional,
// defaults of fit_settings); raises TypeError for a name that is not a fitting option or a value of
// the wrong type.
fit_settings settings_from_options(const py::kwargs& options);

// The seasonal orders from (P, D, Q, s), or none from an empty list; a
// ValueError for another length.
seasonal_order seasonal_from(const std::vector<int>& orders);

}  // namespace quorvex::core
