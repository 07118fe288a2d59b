// FitReport: the fit report bound as a class (fit_report.hpp). Its fields are
// listed once, in report_fields, and that list makes the properties, the
// pickled state and replaced().
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fit_report.hpp"
#include "registrations.hpp"

namespace quorvex::core {
namespace {

// Every field: its name in Python, where it lives in the report, and what it
// is. `field(name, get, doc)` is called once per field, in order; get(report)
// returns a reference to the value (const or not, as the report).
template <typename Field>
void report_fields(Field&& field) {
  // The order of these calls is the layout of the pickled state, which holds values without names:
  // moving or inserting a field gives another meaning to states pickled before. The explicit auto&
  // return type makes each getter yield the member itself rather than a copy, which assign needs
  // in order to write into the report.
  field(
      "method", [](auto& r) -> auto& { return r.arma.method; }, "The method asked for.");
  field(
      "stage", [](auto& r) -> auto& { return r.arma.stage; },
      "The stage whose estimates are returned.");
  field(
      "p", [](auto& r) -> auto& { return r.arma.p; }, "The AR order.");
  field(
      "q", [](auto& r) -> auto& { return r.arma.q; }, "The MA order.");
  field(
      "d", [](auto& r) -> auto& { return r.arma.d; }, "The differences.");
  // Not a type that pybind11 converts by itself here, so this field goes through the
  // seasonal_order overloads of to_value and assign below.
  field(
      "seasonal_order", [](auto& r) -> auto& { return r.arma.seasonal; },
      "(P, D, Q, s); all zero without a seasonal part.");
  field(
      "seasonal_phi", [](auto& r) -> auto& { return r.arma.seasonal_phi; },
      "The seasonal AR factor's coefficients.");
  field(
      "seasonal_theta", [](auto& r) -> auto& { return r.arma.seasonal_theta; },
      "The seasonal MA factor's coefficients.");
  field(
      "n", [](auto& r) -> auto& { return r.arma.n; }, "The length of the series (levels).");
  field(
      "phi", [](auto& r) -> auto& { return r.arma.phi; }, "The AR coefficients.");
  field(
      "theta", [](auto& r) -> auto& { return r.arma.theta; }, "The MA coefficients.");
  field(
      "mu", [](auto& r) -> auto& { return r.arma.mu; }, "The mean (of the differences).");
  field(
      "sigma", [](auto& r) -> auto& { return r.arma.sigma; }, "The innovation scale.");
  field(
      "converged", [](auto& r) -> auto& { return r.arma.converged; },
      "Whether the fit converged and passed the checks of a doubtful fit.");
  field(
      "status", [](auto& r) -> auto& { return r.arma.status; }, "One of the documented statuses.");
  field(
      "iterations", [](auto& r) -> auto& { return r.arma.iterations; }, "Solver iterations.");
  field(
      "criterion", [](auto& r) -> auto& { return r.arma.criterion; },
      "The estimator's criterion at the estimates.");
  field(
      "solver_report", [](auto& r) -> auto& { return r.arma.solver_report; },
      "The solver's report, as text.");
  // The starting point is one record in the report, initial, and Python sees it as three flat
  // fields, so that each can be read and replaced by itself.
  field(
      "initial_phi", [](auto& r) -> auto& { return r.arma.initial.phi; }, "Where phi started.");
  field(
      "initial_theta", [](auto& r) -> auto& { return r.arma.initial.theta; },
      "Where theta started.");
  field(
      "initial_mu", [](auto& r) -> auto& { return r.arma.initial.mu; }, "Where mu started.");
  field(
      "residuals", [](auto& r) -> auto& { return r.arma.residuals; },
      "The residuals of the method's own recursion.");
  field(
      "fitted", [](auto& r) -> auto& { return r.arma.fitted; }, "The one-step predictions.");
  field(
      "scores", [](auto& r) -> auto& { return r.arma.scores; }, "The standardised residuals.");
  field(
      "cleaned", [](auto& r) -> auto& { return r.arma.cleaned; },
      "The series with its flagged observations replaced.");
  field(
      "outlier_threshold", [](auto& r) -> auto& { return r.arma.outlier_threshold; },
      "The |score| above which an observation is flagged.");
  field(
      "state", [](auto& r) -> auto& { return r.arma.state; },
      "The state after the last observation.");
  field(
      "state_covariance", [](auto& r) -> auto& { return r.arma.state_covariance; },
      "Its covariance, in units of sigma^2.");
  field(
      "forecast_sigma", [](auto& r) -> auto& { return r.arma.forecast_sigma; },
      "The innovation scale of the forecasts' intervals (sigma for the classical methods).");
  field(
      "covariance", [](auto& r) -> auto& { return r.arma.covariance; },
      "The asymptotic covariance of the estimates.");
  field(
      "loglik", [](auto& r) -> auto& { return r.arma.loglik; },
      "The Gaussian log-likelihood, or the tau pseudo-log-likelihood of a robust fit.");
  field(
      "num_params", [](auto& r) -> auto& { return r.arma.num_params; },
      "The estimated parameters, sigma included.");
  field(
      "pretest", [](auto& r) -> auto& { return r.arma.pretest; },
      "The robust road's outlier pretest; empty otherwise.");
  field(
      "pretest_outliers", [](auto& r) -> auto& { return r.arma.pretest_outliers; },
      "The residuals beyond 3 scales the pretest counted; -1 otherwise.");
  field(
      "candidate", [](auto& r) -> auto& { return r.arma.candidate; },
      "The robust road's candidate returned; empty otherwise.");
  field(
      "consistency_shift", [](auto& r) -> auto& { return r.arma.consistency_shift; },
      "The robust road's consistency shift of (phi, theta); empty otherwise.");
  field(
      "aic", [](auto& r) -> auto& { return r.arma.aic; }, "The core's AIC.");
  field(
      "bic", [](auto& r) -> auto& { return r.arma.bic; }, "The core's BIC.");
  field(
      "criterion_scale", [](auto& r) -> auto& { return r.arma.criterion_scale; },
      "The fixed scale of the returned stage's criterion; NaN without one.");
  // From here on the fields belong to the regression report itself and not to its arma part, hence
  // r.beta and not r.arma.beta.
  field(
      "beta", [](auto& r) -> auto& { return r.beta; },
      "The regression coefficients; empty without regressors.");
  // The Python name follows initial_phi and differs from the member, beta_start. replaced() goes
  // by the Python name.
  field(
      "initial_beta", [](auto& r) -> auto& { return r.beta_start; },
      "Where the regression coefficients started.");
  field(
      "rounds", [](auto& r) -> auto& { return r.rounds; },
      "The alternations of a regression with ARMA errors; 0 without regressors.");
}

// A value as Python reads it, and back: a copy (NumPy arrays for vectors and
// matrices), the seasonal order as a tuple.
template <typename T>
T to_value(const T& value) {
  return value;
}
// For a seasonal_order both this function and the template match exactly, and C++ then prefers the
// one that is not a template.
std::tuple<int, int, int, int> to_value(const seasonal_order& s) { return {s.P, s.D, s.Q, s.s}; }

// T comes from the field, so a value is cast to exactly the type the report stores, and
// py::cast_error is thrown when it does not convert.
template <typename T>
void assign(T& target, const py::handle& value) {
  target = value.cast<T>();
}
void assign(seasonal_order& target, const py::handle& value) {
  const auto orders = value.cast<std::vector<int>>();
  // Checked before the indexing below. The cast accepts a list as well as the tuple that to_value
  // makes.
  if (orders.size() != 4) throw std::invalid_argument("seasonal_order holds (P, D, Q, s).");
  target = {orders[0], orders[1], orders[2], orders[3]};
}

// Counts by walking the list, so a new field needs no number changed here. The getters all have
// different types, which is why the callback takes them as auto.
std::size_t field_count() {
  std::size_t count = 0;
  report_fields([&](const char*, auto, const char*) { ++count; });
  return count;
}

py::tuple field_names() {
  py::tuple names(field_count());
  std::size_t i = 0;
  report_fields([&](const char* name, auto, const char*) { names[i++] = name; });
  return names;
}

// Puts the values in a tuple in the order of report_fields. field_names walks the same list, so
// the name at a position belongs to the value at that position.
py::tuple state_of(const package_report& report) {
  py::tuple state(field_count());
  std::size_t i = 0;
  report_fields(
      [&](const char*, auto get, const char*) { state[i++] = py::cast(to_value(get(report))); });
  return state;
}

package_report from_state(const py::tuple& state) {
  // Must come before the loop, which indexes the state once per field. Only the count is compared,
  // so a state with the same number of fields in another order is not told apart here.
  if (state.size() != field_count()) {
    throw std::invalid_argument("a FitReport's state holds " + std::to_string(field_count()) +
                                " fields, got " + std::to_string(state.size()) + ".");
  }
  package_report report;
  std::size_t i = 0;
  // The report is not const here, so get returns a writable reference and assign fills the field
  // in place.
  report_fields([&](const char*, auto get, const char*) { assign(get(report), state[i++]); });
  return report;
}

// Works on a copy and leaves the original as it was, which keeps a FitReport read-only for whoever
// else holds it. Each known name found in changes is assigned and counted, and the count then
// tells whether a name was left over.
package_report replaced(const package_report& report, const py::kwargs& changes) {
  package_report out = report;
  std::size_t used = 0;
  report_fields([&](const char* name, auto get, const char*) {
    if (!changes.contains(name)) return;
    assign(get(out), changes[name]);
    ++used;
  });
  // Keyword names are unique, so equal counts mean that every name was a field. With sigma=2.0 and
  // foo=1, used is 1 and the size is 2, and the second walk finds foo and raises. A value of the
  // wrong type for a known field throws earlier, in the first walk.
  if (used != changes.size()) {
    for (const auto& item : changes) {
      const std::string name = py::str(item.first);
      bool known = false;
      report_fields([&](const char* field, auto, const char*) { known = known || name == field; });
      if (!known) throw py::type_error("FitReport has no field " + name + ".");
    }
  }
  return out;
}

}  // namespace

void register_fit_report(py::module_& m) {
  py::class_<package_report> report(
      m, "FitReport",
      "The report of one fit: every field read-only (vectors and matrices as new NumPy "
      "arrays on each read), picklable; replaced(**fields) copies it with fields replaced.");
  // One walk of the list at registration makes all the properties, so a field added to
  // report_fields appears in Python without a change here.
  report_fields([&](const char* name, auto get, const char* doc) {
    report.def_property_readonly(
        name, [get](const package_report& r) { return to_value(get(r)); }, doc);
  });
  // The names of the fields, a plain class attribute (a tuple).
  report.attr("fields") = field_names();
  report.def("replaced", &replaced,
             "A copy with the fields given by name replaced (TypeError for a name that is not a "
             "field).");
  // The two functions must stay inverse to each other: from_state reads by position the tuple that
  // state_of wrote.
  report.def(py::pickle(&state_of, &from_state));
  report.def("__repr__", [](const package_report& r) {
    // Python's own repr quotes and escapes the two texts, so the method reads as method='mle'.
    return "<FitReport method=" + py::repr(py::str(r.arma.method)).cast<std::string>() +
           " p=" + std::to_string(r.arma.p) + " q=" + std::to_string(r.arma.q) +
           " n=" + std::to_string(r.arma.n) +
           " status=" + py::repr(py::str(r.arma.status)).cast<std::string>() + ">";
  });
}

}  // namespace quorvex::core
