// seasonal_strength(y, period, robust): the strength of seasonality F_s
// (src/series/seasonal_strength.hpp).
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <quorvex/records.hpp>
#include <quorvex/seasonal_strength.hpp>

#include "registrations.hpp"

namespace quorvex::core {

// Binds the library function directly, so the lock is held throughout the call. A function pointer
// carries no C++ default arguments, hence the default of robust stated here. Variances of 1 and 4
// give 1 - 1/4 = 0.75; a ratio above 1 gives 0.
void register_seasonal_strength(py::module_& m) {
  m.def("seasonal_strength", &seasonal_strength, py::arg("y"), py::arg("period"),
        py::arg("robust") = false,
        "The strength of seasonality max(0, 1 - Var(R) / Var(S + R)) of Wang, Smith and Hyndman "
        "(2006) from the classical additive decomposition of y with the given period; with "
        "robust=True from medians in place of the averages and with the remainders clipped at 3 "
        "robust standard deviations. NaN when the detrended series is constant.");
}

}  // namespace quorvex::core
