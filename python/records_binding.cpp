// The four record classes: docstrings, constructors, attributes and the text
// forms of estimation_result and arma_fit.
#include <pybind11/stl.h>

#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "bindings.hpp"
#include "interruptible_call.hpp"
#include "vector_views.hpp"

namespace quorvex::python {
namespace {

// Builds the Python side of the C++ records in two passes. The first creates bare classes that
// carry just a docstring; the second takes those class handles and adds constructors, attributes
// and text forms. Vector fields pass through get_vector and set_vector, so Python reads the
// record's own storage, while scalar fields are bound as direct member access. A fit hands out its
// parts by reference, so Python sees and changes the fit's own data.
const char* const params_doc = R"doc(
        Stores ARMA parameters (phi, theta, mu).
        
        Parameters
        ----------
        phi : numpy.ndarray
            AR coefficients
        theta : numpy.ndarray
            MA coefficients
        mu : float
            Mean parameter
    )doc";

const char* const result_doc = R"doc(
        Stores the outcome of an ARMA parameter estimation.
        
        Attributes
        ----------
        method : estimation_method
            Which estimation method was used
        convergence : bool
            Whether the optimizer converged
        final_cost : float
            Objective function value
        report : str
            Optional optimizer report
    )doc";

// The model's constructor arguments are also its first three attributes.
#define QUORVEX_MODEL_SERIES_AND_ORDERS \
  "        y : numpy.ndarray\n"         \
  "            Observed time series\n"  \
  "        p : int\n"                   \
  "            AR order\n"              \
  "        q : int\n"                   \
  "            MA order\n"

// The macro is expanded twice so that the y, p and q lines stay identical under both headings.
// Plain literals are needed for this, because a macro name inside a raw string would not be
// expanded.
const char* const model_doc =
    "\n"
    "        Represents an ARMA model and its associated time series data.\n"
    "        \n"
    "        Parameters\n"
    "        ----------\n" QUORVEX_MODEL_SERIES_AND_ORDERS
    "        \n"
    "        Attributes\n"
    "        ----------\n" QUORVEX_MODEL_SERIES_AND_ORDERS
    "        n : int\n"
    "            Length of time series\n"
    "        r : int\n"
    "            max(p, q)\n"
    "        num_params : int\n"
    "            Number of parameters\n"
    "        sigma : float\n"
    "            Scale estimate\n"
    "        mu : float\n"
    "            Mean estimate\n"
    "    ";

#undef QUORVEX_MODEL_SERIES_AND_ORDERS

const char* const fit_doc = R"doc(
        Stores the result of an ARMA estimation, including final and initial values.
        
        Attributes
        ----------
        model : arma_model
            The fitted model
        params : arma_params
            Estimated parameters
        result : estimation_result
            Estimation result and diagnostics
        initial_params : arma_params
            Initial parameter estimates
        initial_result : estimation_result
            Initial estimation result
    )doc";

// A getter or setter bound as a method, so its signature names `self`.
template <class Class, class Function>
py::cpp_function method_of(const Class& cls, Function&& function) {
  return py::cpp_function(std::forward<Function>(function), py::is_method(cls));
}

// The summary text, always in the classic locale whatever the global one is.
template <class Record>
std::string summary_text(const Record& record) {
  std::ostringstream os;
  // A new stream starts with the global locale, so the change has to precede the first insertion.
  // Under a global locale with a decimal comma, 0.5 could otherwise print as 0,5.
  os.imbue(std::locale::classic());
  os << record;
  return os.str();
}

}  // namespace

// Each constructor registers its C++ type with pybind11 at once and sets the class as an attribute
// of m. Call this once per module: pybind11 raises an error when the same type is registered
// again.
record_classes declare_record_classes(py::module_& m) {
  params_class params(m, "arma_params", params_doc);
  result_class result(m, "estimation_result", result_doc);
  model_class model(m, "arma_model", model_doc);
  fit_class fit(m, "arma_fit", fit_doc);
  return {std::move(params), std::move(result), std::move(model), std::move(fit)};
}

void define_records(record_classes& classes) {
  const auto& params = classes.params;
  // After v = params.phi and then params.phi = w, v still shows the old numbers while a new read
  // of params.phi shows those of w, since the setter hands the old buffer to v's anchor before it
  // stores the new one.
  classes.params
      .def(py::init<vector, vector, double>(), py::arg("phi"), py::arg("theta"), py::arg("mu"))
      .def_property("phi", method_of(params, &get_vector<arma_params, &arma_params::phi>),
                    method_of(params, &set_vector<arma_params, &arma_params::phi>))
      .def_property("theta", method_of(params, &get_vector<arma_params, &arma_params::theta>),
                    method_of(params, &set_vector<arma_params, &arma_params::theta>))
      .def_readwrite("mu", &arma_params::mu);

  classes.result.def(py::init<>())
      .def_readwrite("method", &estimation_result::method,
                     "Which estimation method was used (estimation_method)")
      .def_readwrite("convergence", &estimation_result::convergence)
      .def_readwrite("final_cost", &estimation_result::final_cost)
      .def_readwrite("report", &estimation_result::report)
      .def("__repr__", &summary_text<estimation_result>);

  const auto& model = classes.model;
  // Each setter writes its own field and recomputes nothing: give a model with n = 100 a y of 50
  // values, and n still reads 100 until it is set too.
  classes.model
      .def(py::init([](const vector& y, int p, int q) {
             // Capturing by reference is enough because the work ends, or throws, before this call
             // returns. On an interruption the exception leaves the constructor, so Python gets no
             // half-built model.
             return call_interruptibly([&] { return arma_model(y, p, q); });
           }),
           py::arg("y"), py::arg("p"), py::arg("q"))
      .def_property("y", method_of(model, &get_vector<arma_model, &arma_model::y>),
                    method_of(model, &set_vector<arma_model, &arma_model::y>))
      .def_readwrite("p", &arma_model::p)
      .def_readwrite("q", &arma_model::q)
      .def_readwrite("n", &arma_model::n)
      .def_readwrite("r", &arma_model::r)
      .def_readwrite("num_params", &arma_model::num_params)
      .def_readwrite("sigma", &arma_model::sigma)
      .def_readwrite("mu", &arma_model::mu);

  // No constructor: only estimators make fits. The fit refers to its model by
  // pointer; the estimator binding keeps that model object alive, so the
  // registered wrapper is found and returned as the very same object.
  const auto& fit = classes.fit;
  // reference_internal ties a part's wrapper to the fit that stores it: after p = fit.params and
  // del fit, p.mu is still valid. The model lies outside the fit, so it uses plain reference,
  // which adds no such tie. Read-only bars fit.params = x, but fit.params.mu = 1.0 still changes
  // the fit.
  classes.fit
      .def_property_readonly(
          "model", method_of(fit, [](const arma_fit& f) -> const arma_model& { return f.model(); }),
          py::return_value_policy::reference)
      .def_property_readonly("params",
                             method_of(fit, [](arma_fit& f) -> arma_params& { return f.params; }),
                             py::return_value_policy::reference_internal)
      .def_property_readonly(
          "result", method_of(fit, [](arma_fit& f) -> estimation_result& { return f.result; }),
          py::return_value_policy::reference_internal)
      // An empty optional reads as None (annotated "arma_params | None").
      .def_property_readonly(
          "initial_params",
          method_of(fit,
                    [](arma_fit& f) -> std::optional<arma_params>& { return f.initial_params; }),
          py::return_value_policy::reference_internal)
      .def_property_readonly("initial_result",
                             method_of(fit,
                                       [](arma_fit& f) -> std::optional<estimation_result>& {
                                         // Returned by reference so that a filled optional yields
                                         // a wrapper over the value inside the fit; a return by
                                         // value would give a detached copy.
                                         return f.initial_result;
                                       }),
                             py::return_value_policy::reference_internal)
      .def("__repr__", &summary_text<arma_fit>);
}

}  // namespace quorvex::python
