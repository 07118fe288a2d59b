// Entry point of quorvex._core, the numerical module under the quorvex
// package. It holds no state of its own; long calls release the interpreter
// lock and poll for Ctrl-C.
#include <pybind11/pybind11.h>

#include "registrations.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_core, m, py::mod_gil_used(), py::multiple_interpreters::not_supported()) {
  using namespace quorvex::core;
  m.doc() = "Numerical core of the quorvex package (fitting road, outputs, batches).";
  register_core_exceptions();
  // The classes first, so that the signatures of the functions name them.
  register_methods(m);
  register_fit_report(m);
  register_fit(m);
  register_forecast(m);
  register_batch(m);
  register_criterion(m);
  register_outliers(m);
  register_kpss(m);
  register_seasonal_strength(m);
  register_stuck_runs(m);
}
