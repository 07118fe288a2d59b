// outlier_effects(y, phi, theta, mu, sigma, at, d): the size and test statistic
// of an additive outlier, an innovation outlier, a level shift and a
// temporary change at each position asked for (src/fitting/outlier_effects.hpp).
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <quorvex/records.hpp>
#include <vector>

#include "fitting/outlier_effects.hpp"
#include "registrations.hpp"

namespace quorvex::core {
namespace {

py::dict effects(const vector& y, const vector& phi, const vector& theta, double mu, double sigma,
                 const std::vector<long>& at, int d, int seasonal_differences, int period) {
  outlier_effects_table table;
  {
    py::gil_scoped_release unlocked;
    table = outlier_effects(y, phi, theta, mu, sigma, at, k_temporary_change_decay, d,
                            seasonal_differences, period);
  }
  py::dict out;
  out["size"] = table.size;
  out["statistic"] = table.statistic;
  out["types"] = py::make_tuple("AO", "IO", "LS", "TC");
  return out;
}

}  // namespace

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
}

}  // namespace quorvex::core
