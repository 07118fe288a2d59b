// Registration functions of the quorvex._core extension module: each file of
// python/core binds one concern of the fitting road and registers it from
// module.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace quorvex::core {

namespace py = pybind11;

// fit(y, p, q, ...): one series, returned as a FitReport.
void register_fit(py::module_& m);
// FitReport: the report of a fit, read-only, picklable.
void register_fit_report(py::module_& m);
// methods(): the registry of the fitting methods, one FitMethod each.
void register_methods(py::module_& m);
// forecast(...) and kalman_state(...): forecasts from the state after the
// last observation, and the Gaussian filter's state at given parameters.
void register_forecast(py::module_& m);
// fit_batch(values, offsets, p, q, ...): many series on worker threads.
void register_batch(py::module_& m);
// criterion(y, p, q, stage, phi, theta, mu, scale): a fit's criterion at
// given parameters.
void register_criterion(py::module_& m);
// outlier_effects(y, phi, theta, mu, sigma, at): the size and statistic of
// each outlier type at given positions.
void register_outliers(py::module_& m);
// kpss(y, lags): the KPSS statistic for level stationarity.
void register_kpss(py::module_& m);
// seasonal_strength(y, period, robust): the strength of seasonality F_s.
void register_seasonal_strength(py::module_& m);
// stuck_runs(y), stuck_readings(values, offsets): runs of identical readings
// too long for the series' resolution.
void register_stuck_runs(py::module_& m);
// The library's errors as the package's Python exceptions.
void register_core_exceptions();

}  // namespace quorvex::core
