// kpss(y, lags): the KPSS statistic for level stationarity (src/series/kpss.hpp).
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <quorvex/kpss.hpp>
#include <quorvex/records.hpp>

#include "registrations.hpp"

namespace quorvex::core {

void register_kpss(py::module_& m) {
  m.def(
      "kpss",
      [](const vector& y, std::optional<int> lags) {
        // Presence is tested, not value, so an explicit lags=0 is kept and only None picks the
        // default. By the documented rule 1600 readings give 4 * 16^0.25 = 8 lags, and 200 give
        // floor(4.76) = 4.
        const int l = lags ? *lags : kpss_short_lags(static_cast<int>(y.size()));
        return kpss_statistic(y, l);
      },
      py::arg("y"), py::arg("lags") = py::none(),
      "The KPSS statistic of y for the null of stationarity about a level, with the Newey-West "
      "long-run variance of lags lags (None: floor(4 (n / 100)^0.25)); NaN for a constant series.");
}

}  // namespace quorvex::core
