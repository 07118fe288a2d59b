// Registration functions of the _quorvex extension module. The module entry
// declares every Python type first (so that each signature can name the others
// by their Python names) and then lets each file fill in its part.
#pragma once

#include <pybind11/pybind11.h>

#include <quorvex/records.hpp>

#include "initialised_records.hpp"

namespace quorvex::python {

namespace py = pybind11;

using params_class = py::class_<arma_params>;
using result_class = py::class_<estimation_result>;
using model_class = py::class_<arma_model>;
using fit_class = py::class_<arma_fit>;
using method_enum = py::enum_<estimation_method>;

// The four record classes, created with their docstrings in this order.
struct record_classes {
  params_class params;
  result_class result;
  model_class model;
  fit_class fit;
};

record_classes declare_record_classes(py::module_& m);
method_enum declare_method_enum(py::module_& m);

// Constructors, attributes and text forms of the records.
void define_records(record_classes& classes);
// Members of estimation_method.
void define_method_enum(method_enum& methods);
// The six estimators, ols, mle, ftau, s, mm, bip_mm.
void register_estimators(py::module_& m);
// simulate(phi, theta, mu, n, e, burn_in, seed).
void register_simulate(py::module_& m);
// Library exceptions that the default mapping would lose information on.
void register_exception_translators();

}  // namespace quorvex::python
