// simulate(phi, theta, mu, n, e, burn_in, seed): every argument optional.
#include <pybind11/eigen.h>

#include <quorvex/simulate.hpp>

#include "bindings.hpp"

namespace quorvex::python {
namespace {

// Exposes the library's simulate function to Python directly, with no wrapper between, so that
// argument conversion, the defaults and the docstring are all that is added here.
const char* const simulate_doc = R"doc(
        Simulate an ARMA(p, q) process with normal errors.
        
        Parameters
        ----------
        phi : numpy.ndarray, optional
            AR parameters (default: empty)
        theta : numpy.ndarray, optional
            MA parameters (default: empty)
        mu : float, optional
            Location parameter (default: 0.0)
        n : int, optional
            Sample size (default: 100)
        e : numpy.ndarray, optional
            Innovations (must be of length n) (default: empty)
        burn_in : int, optional
            Burn-in period (default: 100)
        seed : int, optional
            Random seed (default: 0, uses current time)
        
        Returns
        -------
        numpy.ndarray
            Simulated time series.
    )doc";

}  // namespace

void register_simulate(py::module_& m) {
  // The py::arg entries match the C++ parameters by position, so their order has to follow the
  // function's signature. Each default is converted to a Python object once, at registration, so
  // the Eigen casters must be included here for the empty vectors.
  m.def("simulate", &quorvex::simulate, py::arg("phi") = vector(), py::arg("theta") = vector(),
        py::arg("mu") = 0.0, py::arg("n") = 100, py::arg("e") = vector(), py::arg("burn_in") = 100,
        py::arg("seed") = 0, simulate_doc);
}

}  // namespace quorvex::python
