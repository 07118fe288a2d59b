// criterion(y, p, q, stage, phi, theta, mu, scale): the criterion a fit's
// stage minimised, evaluated at given parameters, in the units of y. It lets
// a check outside the library (a local search from the returned point) work
// on exactly the function the solver saw (see stage_criterion).
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <quorvex/records.hpp>
#include <quorvex/stage_criterion.hpp>
#include <stdexcept>

#include "registrations.hpp"

namespace quorvex::core {
namespace {

double criterion(const vector& y, int p, int q, const std::string& stage, const vector& phi,
                 const vector& theta, double mu, double scale) {
  const bool fixed = stage_has_fixed_scale(stage);
  if (phi.size() != p || theta.size() != q) {
    throw std::invalid_argument("phi and theta must hold p and q values.");
  }
  if (fixed && !(scale > 0.0 && std::isfinite(scale))) {
    throw std::invalid_argument("the stage \"" + stage + "\" needs a positive fixed scale.");
  }
  if (y.size() == 0) throw std::invalid_argument("the series is empty.");
  py::gil_scoped_release unlocked;
  return series_criterion(y, p, q, stage, scale, arma_params(phi, theta, mu));
}

}  // namespace

void register_criterion(py::module_& m) {
  m.def("criterion", &criterion, py::arg("y"), py::arg("p"), py::arg("q"), py::arg("stage"),
        py::arg("phi"), py::arg("theta"), py::arg("mu"),
        py::arg("scale") = std::numeric_limits<double>::quiet_NaN(),
        "The criterion of a fit's stage (its report's stage: the name of a one-stage method, "
        "or \"bs\", \"mm\", \"bmm\" of the BIP-MM stages) at the parameters (phi, theta, mu), "
        "in the units of y; scale is the fixed scale of mm and bmm (a fit's criterion_scale). "
        "NaN outside the criterion's domain.");
}

}  // namespace quorvex::core
