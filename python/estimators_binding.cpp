// The six estimators. Each takes the model by reference (no copy) and returns
// a fit that refers to it; keep_alive<0, 1> ties the model's lifetime to the
// returned fit, so fit.model always names a live object.
#include <string>

#include <quorvex/estimators.hpp>

#include "bindings.hpp"
#include "model/model_checks.hpp"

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
  m.def(name, estimator, py::arg("model"), doc.c_str(), py::keep_alive<0, 1>());
}

}  // namespace

void register_estimators(py::module_& m) {
  register_estimator(m, "ols", &quorvex::ols,
                     "Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator.");
  register_estimator(m, "mle", &quorvex::mle,
                     "Fit an ARMA(p, q) process using the maximum likelihood estimator (MLE).");
  register_estimator(m, "ftau", &quorvex::ftau,
                     "Fit an ARMA(p, q) process using the filtered tau estimator.");
  register_estimator(m, "s", &quorvex::s, "Fit an ARMA(p, q) process using the S estimator.");
  register_estimator(m, "mm", &quorvex::mm, "Fit an ARMA(p, q) process using the MM estimator.");
  register_estimator(m, "bip_mm", &quorvex::bip_mm,
                     "Fit an ARMA(p, q) process using the BIP-MM estimator.");
}

void register_exception_translators() {
  // A series too short for the starting regressions is an allocation-type
  // failure; pybind11's default mapping of std::bad_alloc would drop the
  // message that says how many observations are needed.
  py::register_local_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const series_too_short& e) {
      py::set_error(PyExc_MemoryError, e.what());
    }
  });
}

}  // namespace quorvex::python
