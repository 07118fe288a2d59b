/*
 * Turns fitting options given by name in Python into a fit_settings. The reader starts from the
 * default settings, walks the keywords once and casts each value through a helper that restates a
 * failed cast as a TypeError naming the option. The seasonal orders go through a function of their
 * own, which the binding of fit also calls directly. The code handles Python objects throughout,
 * so callers must hold the interpreter lock.
 */
#include "fit_options.hpp"

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvex::core {
namespace {

// T cannot be deduced and is named at each call. For example, tol="x" fails the cast to double and
// is reported with the type name str.
template <typename T>
T option_value(const std::string& name, const py::handle& value) {
  try {
    return value.cast<T>();
  } catch (const py::cast_error&) {
    throw py::type_error("the fitting option " + name + " got a value of the wrong type (" +
                         std::string(py::str(py::type::of(value).attr("__name__"))) + ").");
  }
}

}  // namespace

seasonal_order seasonal_from(const std::vector<int>& orders) {
  if (orders.empty()) return {};
  if (orders.size() != 4) {
    throw py::value_error("seasonal must be empty or (P, D, Q, s); got " +
                          std::to_string(orders.size()) + " values.");
  }
  // The members are filled by position, so the list must keep the order of seasonal_order: (0, 1,
  // 1, 12) gives s = 12.
  return {orders[0], orders[1], orders[2], orders[3]};
}

fit_settings settings_from_options(const py::kwargs& options) {
  fit_settings settings;
  for (const auto& item : options) {
    const std::string name = py::str(item.first);
    const py::handle value = item.second;
    if (name == "method") {
      settings.method = option_value<std::string>(name, value);
    } else if (name == "start") {
      settings.start = option_value<std::string>(name, value);
    } else if (name == "tol") {
      settings.tol = option_value<double>(name, value);
    } else if (name == "maxiter") {
      settings.maxiter = option_value<int>(name, value);
    } else if (name == "enforce_stationarity") {
      settings.enforce_stationarity = option_value<bool>(name, value);
    } else if (name == "enforce_invertibility") {
      settings.enforce_invertibility = option_value<bool>(name, value);
    } else if (name == "outlier_threshold") {
      settings.outlier_threshold = option_value<double>(name, value);
    } else if (name == "d") {
      settings.d = option_value<int>(name, value);
    } else if (name == "seasonal") {
      settings.seasonal = seasonal_from(option_value<std::vector<int>>(name, value));
    } else if (name == "skip_missing") {
      settings.skip_missing = option_value<bool>(name, value);
    } else if (name == "fixed") {
      settings.fixed = option_value<std::vector<double>>(name, value);
    } else {
      // A new option needs a branch of its own above, or it ends here as unknown.
      throw py::type_error("\"" + name + "\" is not a fitting option.");
    }
  }
  return settings;
}

}  // namespace quorvex::core
