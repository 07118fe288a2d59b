// Entry point of the _quorvex extension module.
//
// Multi-phase initialisation; the module needs the GIL and does not support
// sub-interpreters (its type registrations and the vector-view registry are
// process-wide). The PYBIND11_MODULE entry refuses an interpreter whose
// major.minor version differs from the one the module was compiled for.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_quorvex, m, py::mod_gil_used(), py::multiple_interpreters::not_supported()) {
  using namespace quorvex::python;
  m.doc() = "Python bindings for the quorvex C++ library";

  register_exception_translators();

  // Create every type before any method is defined, so that signatures render
  // record and enumeration types under their Python names.
  record_classes classes = declare_record_classes(m);
  method_enum methods = declare_method_enum(m);

  define_records(classes);
  define_method_enum(methods);

  register_estimators(m);
  register_simulate(m);
}
