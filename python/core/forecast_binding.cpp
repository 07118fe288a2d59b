// forecast(phi, theta, mu, sigma, state, state_covariance, steps, d, seasonal_differences,
// period) and
// kalman_state(y, phi, theta, mu): forecasts from a state, and the exact
// Gaussian filter's state at given parameters. Both return dicts of NumPy
// arrays and floats, which the package arranges; both run without the
// interpreter lock.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <quorvex/forecast.hpp>

#include "registrations.hpp"

namespace quorvex::core {
namespace {

// The argument converters run before this body and the lock is held on entry, so phi, theta, state
// and the rest are plain C++ values by the time the lock is dropped.
py::dict forecast(const vector& phi, const vector& theta, double mu, double sigma,
                  const vector& state, const Eigen::MatrixXd& state_covariance, int steps, int d,
                  int seasonal_differences, int period) {
  // Declared outside the block because it must outlive the unlocked section: the dict below is
  // made of Python objects and can only be built once the lock is held again.
  arma_forecast result;
  {
    py::gil_scoped_release unlocked;
    // If this throws, leaving the block still takes the lock back before pybind11 turns the
    // exception into a Python one.
    result = forecast_arma(arma_params(phi, theta, mu), sigma, state, state_covariance, steps, d,
                           seasonal_differences, period);
  }
  py::dict out;
  // Casting an lvalue copies it, so the NumPy arrays own their data and stay valid after result is
  // destroyed.
  out["mean"] = py::cast(result.mean);
  out["standard_error"] = py::cast(result.standard_error);
  return out;
}

// Bound in Python as kalman_state, while the unqualified kalman_state called inside is the library
// function. It takes no d or period, so a state meant for a forecast of levels still needs those
// levels appended by the caller.
py::dict filter_state(const vector& y, const vector& phi, const vector& theta, double mu) {
  kalman_filter_state result;
  {
    py::gil_scoped_release unlocked;
    result = kalman_state(y, arma_params(phi, theta, mu));
  }
  py::dict out;
  out["innovations"] = py::cast(result.innovations);
  out["variances"] = py::cast(result.variances);
  out["state"] = py::cast(result.state);
  out["state_covariance"] = py::cast(result.state_covariance);
  out["sigma"] = result.sigma;
  return out;
}

}  // namespace

// The py::arg names attach by position. phi and theta have the same type, so swapping two names
// here would still compile and silently exchange the arguments.
void register_forecast(py::module_& m) {
  m.def("forecast", &forecast, py::arg("phi"), py::arg("theta"), py::arg("mu"), py::arg("sigma"),
        py::arg("state"), py::arg("state_covariance"), py::arg("steps"), py::arg("d") = 0,
        py::arg("seasonal_differences") = 0, py::arg("period") = 0,
        "Point forecasts and their standard errors for steps 1..steps of the ARMA model (phi, "
        "theta, mu) with innovation scale sigma, from the state after the last observation and "
        "its covariance in units of sigma^2; returns a dict with 'mean' and 'standard_error'. "
        "With d = 1 or 2 the model is that of the d-th differences and the forecasts are of the "
        "levels: the state then ends with the last d levels; with seasonal_differences D > 0 of "
        "period s the integration is (1 - B)^d (1 - B^s)^D and the state ends with the last "
        "d + s D levels.");
  m.def("kalman_state", &filter_state, py::arg("y"), py::arg("phi"), py::arg("theta"),
        py::arg("mu"),
        "The exact Gaussian Kalman filter of y at the parameters (phi, theta, mu): a dict with the "
        "one-step 'innovations', their 'variances' in units of sigma^2, the filtered 'state' and "
        "'state_covariance' after the last observation, and the concentrated 'sigma'.");
}

}  // namespace quorvex::core
