// The six estimators. Each takes the model by reference (no copy) and returns
// a fit that refers to it; the fit object keeps the model object alive, so
// fit.model always names a live object.
#include <quorvex/errors.hpp>
#include <quorvex/estimators.hpp>
#include <quorvex/methods.hpp>
#include <string>

#include "bindings.hpp"
#include "interruptible_call.hpp"

namespace quorvex::python {

// Call attribute: the returned fit keeps its `model` argument alive, so that
// the model a fit refers to lives as long as the fit.
struct fit_keeps_model_alive {};

}  // namespace quorvex::python

namespace pybind11::detail {

template <>
struct process_attribute<quorvex::python::fit_keeps_model_alive>
    : process_attribute_default<quorvex::python::fit_keeps_model_alive> {
  static void postcall(function_call& call, handle ret) {
    // pybind11 3.1 runs post-call hooks even when the arguments did not
    // convert; `ret` is then the "try the next overload" marker, not an
    // object (py::keep_alive<0, 1> would dereference it and crash).
    if (!ret || ret.ptr() == PYBIND11_TRY_NEXT_OVERLOAD) return;
    keep_alive_impl(ret, call.args[0]);
  }
};

}  // namespace pybind11::detail

namespace quorvex::python {
namespace {

// Every estimator docstring shares this text after its first sentence.
std::string estimator_doc(const char* first_sentence) {
  return std::string("\n        ") + first_sentence +
         "\n        \n"
         "        Parameters\n"
         "        ----------\n"
         "        model : arma_model\n"
         "            The ARMA model to fit.\n"
         "        \n"
         "        Returns\n"
         "        -------\n"
         "        arma_fit\n"
         "            The fit result, including estimated parameters and diagnostics.\n"
         "    ";
}

void register_estimator(py::module_& m, const char* name, arma_fit (*estimator)(const arma_model&),
                        const char* first_sentence) {
  // pybind11 copies the docstring into the function record.
  const std::string doc = estimator_doc(first_sentence);
  m.def(
      name,
      [estimator](const arma_model& model) {
        return call_interruptibly([&] { return estimator(model); });
      },
      py::arg("model"), doc.c_str(), fit_keeps_model_alive());
}

}  // namespace

void register_estimators(py::module_& m) {
  for (const method_entry& entry : method_table()) {
    if (entry.function_name != nullptr) {
      register_estimator(m, entry.function_name, entry.estimator, entry.description);
    }
  }
}

void register_exception_translators() {
  // The library's allocation-style errors (a series too short for the
  // starting regressions, a request larger than the machine can hold) are
  // std::bad_alloc; pybind11's default mapping of it would drop the message
  // that says what was needed.
  py::register_local_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const allocation_error& e) {
      py::set_error(PyExc_MemoryError, e.what());
    }
  });
}

}  // namespace quorvex::python
