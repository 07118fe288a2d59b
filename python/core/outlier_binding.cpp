// outlier_effects, outlier_paths and typed_outliers: the size and test
// statistic of an additive outlier, an innovation outlier, a level shift and a
// temporary change at each position asked for, what typed outliers add to a
// series, and the flags typed one at a time (src/fitting/outlier_effects.hpp,
// src/fitting/typed_outliers.hpp).
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <quorvex/outlier_effects.hpp>
#include <quorvex/records.hpp>
#include <quorvex/typed_outliers.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "interrupt.hpp"
#include "registrations.hpp"

namespace quorvex::core {
namespace {

// The names of the types, in the order of outlier_type.
constexpr const char* k_type_names[k_outlier_types] = {"AO", "IO", "LS", "TC"};

// Turns a Python-side name into the enum by its index in k_type_names: "LS" matches at k = 2 and
// becomes the enumerator of value 2. This holds only while the array and the enum share one order.
// The match is exact, so "ls" is refused.
outlier_type type_named(const std::string& name) {
  for (int k = 0; k < k_outlier_types; ++k) {
    if (name == k_type_names[k]) return static_cast<outlier_type>(k);
  }
  // pybind11 raises std::invalid_argument as ValueError. The names in the message are written out
  // by hand and must follow k_type_names.
  throw std::invalid_argument("unknown outlier type '" + name + "': one of AO, IO, LS, TC.");
}

py::dict effects(const vector& y, const vector& phi, const vector& theta, double mu, double sigma,
                 const std::vector<long>& at, int d, int seasonal_differences, int period) {
  // The lambda may capture by reference because interruptible runs it before returning. On Ctrl-C
  // the call throws here, so no dict is built from a half-finished table.
  const outlier_effects_table table = interruptible([&] {
    return outlier_effects(y, phi, theta, mu, sigma, at, k_temporary_change_decay, d,
                           seasonal_differences, period);
  });
  py::dict out;
  out["size"] = table.size;
  out["statistic"] = table.statistic;
  // Labels the columns, so index 2 here names the level shift. It is a separate literal from
  // k_type_names and must keep the same order.
  out["types"] = py::make_tuple("AO", "IO", "LS", "TC");
  return out;
}

vector paths(int n, const vector& phi, const vector& theta, const std::vector<long>& at,
             const std::vector<std::string>& types, const std::vector<double>& sizes, int d,
             int seasonal_differences, int period) {
  // Checked first because the loop below indexes all three lists by positions of at; a shorter
  // types or sizes would be read past its end.
  if (types.size() != at.size() || sizes.size() != at.size()) {
    throw std::invalid_argument("at, types and sizes must have the same length.");
  }
  std::vector<outlier_event> events(at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    // Position 5, type "LS" and size 2.0 become one level shift event of 2.0 at 5. An unknown name
    // throws here, before any computation.
    events[i] = outlier_event{at[i], type_named(types[i]), sizes[i]};
  }
  // No inner block is needed here: the function returns a C++ vector, and pybind11 converts it to
  // NumPy after this guard's destructor has taken the lock back. Ctrl-C is not polled during this
  // call.
  py::gil_scoped_release unlocked;
  return outlier_paths(n, phi, theta, events, k_temporary_change_decay, d, seasonal_differences,
                       period);
}

py::dict typed(const vector& y, const vector& phi, const vector& theta, double mu, double sigma,
               const std::vector<long>& at, const std::vector<std::string>& types, int d,
               int seasonal_differences, int period) {
  std::vector<outlier_type> sought;
  // Names are resolved before the long call, so a wrong one fails at once. Order and duplicates
  // are passed on as given.
  for (const std::string& name : types) sought.push_back(type_named(name));
  const typed_outlier_table table = interruptible([&] {
    return typed_outliers(y, phi, theta, mu, sigma, at, sought, k_temporary_change_decay, d,
                          seasonal_differences, period);
  });
  py::list names;
  // The inverse of type_named: the enum value indexes the name array, so 3 gives "TC". An
  // enumerator without an entry in k_type_names would read outside the array.
  for (outlier_type type : table.type) names.append(k_type_names[static_cast<int>(type)]);
  py::dict out;
  out["types"] = names;
  out["size"] = table.size;
  out["statistic"] = table.statistic;
  return out;
}

}  // namespace

// The decay is not an argument of any of the three functions; each passes
// k_temporary_change_decay, so effects, paths and typing agree on the shape of a temporary change.
// The docstrings spell out its value and must change with it.
void register_outliers(py::module_& m) {
  m.def("outlier_effects", &effects, py::arg("y"), py::arg("phi"), py::arg("theta"), py::arg("mu"),
        py::arg("sigma"), py::arg("at"), py::arg("d") = 0, py::arg("seasonal_differences") = 0,
        py::arg("period") = 0,
        "The size (data units) and test statistic of an additive outlier (AO), an innovation "
        "outlier (IO), a level shift (LS) and a temporary change (TC, decay 0.7) at each 0-based "
        "position in at, from the residuals of the ARMA (phi, theta, mu) with innovation scale "
        "sigma (Chen and Liu 1993): a dict with size and statistic (one row per position, columns "
        "in the order of types) and types. With d = 1 or 2, y are the levels of an ARIMA(p, d, q) "
        "whose d-th differences have mean mu; with seasonal_differences D > 0 of period s, the "
        "differences (1 - B)^d (1 - B^s)^D.");
  m.def("outlier_paths", &paths, py::arg("n"), py::arg("phi"), py::arg("theta"), py::arg("at"),
        py::arg("types"), py::arg("sizes"), py::arg("d") = 0, py::arg("seasonal_differences") = 0,
        py::arg("period") = 0,
        "What the typed outliers (0-based positions at, types among AO, IO, LS, TC, sizes in "
        "data units) add to a series of length n in the levels of the ARIMA (phi, theta) with "
        "the differences (1 - B)^d (1 - B^s)^D: AO its size at its time, IO the shock the "
        "model's dynamics carry, LS a step, TC a step decaying by 0.7; summed. The series less "
        "this is the series adjusted for them.");
  // The default for types is converted to a Python list once, at registration, which relies on the
  // vector and string conversions of pybind11/stl.h.
  m.def("typed_outliers", &typed, py::arg("y"), py::arg("phi"), py::arg("theta"), py::arg("mu"),
        py::arg("sigma"), py::arg("at"),
        py::arg("types") = std::vector<std::string>{"AO", "IO", "LS", "TC"}, py::arg("d") = 0,
        py::arg("seasonal_differences") = 0, py::arg("period") = 0,
        "The flags at the 0-based positions at typed one at a time, the largest statistic among "
        "types first, each tested on y adjusted for the flags typed before it (Chen and Liu "
        "1993): a dict with types (one per position, in the order of at), size and statistic. "
        "d, seasonal_differences and period as in outlier_effects.");
}

}  // namespace quorvex::core
