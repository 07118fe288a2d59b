// methods(): the registry of the fitting methods (quorvex/fit_methods.hpp), one
// read-only FitMethod per row, which the package reads for every list, check
// and label of the methods.
#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <quorvex/fit_methods.hpp>

#include "registrations.hpp"

namespace quorvex::core {
namespace {

// Builds a new tuple on each call, and each element is a copy of its registry row, so Python
// objects never point into the registry. The typed return changes nothing at run time; it makes
// the generated signature read as a tuple of any length of FitMethod.
py::typing::Tuple<fit_method, py::ellipsis> methods() {
  // A tuple made by size starts with null slots. The loop has to fill every one of them before the
  // tuple is handed to Python.
  py::tuple out(fit_methods().size());
  // The cast needs FitMethod to be registered already, or it throws at the first row.
  for (std::size_t i = 0; i < fit_methods().size(); ++i) out[i] = py::cast(fit_methods()[i]);
  return out;
}

}  // namespace

// Registers the class before the function, so that the signature of methods() can name FitMethod
// instead of the raw C++ type.
void register_methods(py::module_& m) {
  // No constructor is bound, so calling FitMethod() from Python raises TypeError and instances
  // come only from C++. A new field of fit_method stays invisible to Python until it gets a
  // def_readonly row here.
  py::class_<fit_method>(m, "FitMethod",
                         "One fitting method of quorvex.fit and the facts about it (read-only).")
      .def_readonly("name", &fit_method::name, "The name quorvex.fit takes.")
      .def_readonly("display_name", &fit_method::display_name, "The name a person reads.")
      .def_readonly("robust", &fit_method::robust,
                    "A robust method: a bounded criterion, the robust start under "
                    "start='auto', information criteria on the tau scale of its residuals.")
      .def_readonly("estimator", &fit_method::estimator,
                    "An estimator in its own right (a row of quorvex.compare); False for a road "
                    "that chooses between estimators.")
      .def_readonly("gaussian_likelihood", &fit_method::gaussian_likelihood,
                    "The fit's loglik is a Gaussian log-likelihood (AIC and BIC the usual ones).")
      .def_readonly("loglik_label", &fit_method::loglik_label, "The summary's label of loglik.")
      .def_readonly("aic_label", &fit_method::aic_label, "The summary's label of aic.")
      .def_readonly("bic_label", &fit_method::bic_label, "The summary's label of bic.")
      .def_readonly("filtered_state", &fit_method::filtered_state,
                    "The criterion runs a Kalman-type filter: max(p, q + 1) is limited.")
      .def_readonly("max_ma_order", &fit_method::max_ma_order, "The largest MA order accepted.")
      .def_readonly("seasonal_arma", &fit_method::seasonal_arma,
                    "Seasonal AR and MA factors are accepted.")
      .def_readonly("fixed_parameters", &fit_method::fixed_parameters,
                    "Parameters held fixed (and a trend without a constant) are accepted.")
      .def_readonly("skips_missing_by_default", &fit_method::skips_missing_by_default,
                    "Missing values inside the series are skipped by default.")
      .def_readonly("relative_cost", &fit_method::relative_cost,
                    "A fit's cost relative to a recursion of the same order.")
      .def("__repr__",
           [](const fit_method& method) { return std::string("<FitMethod ") + method.name + ">"; });
  // Takes no arguments; the order of the tuple is that of the registry, since the loop copies rows
  // by index.
  m.def("methods", &methods,
        "The fitting methods of quorvex.fit, one FitMethod each, in the order of the "
        "documentation: the classical ones, the robust estimators, the robust road.");
}

}  // namespace quorvex::core
