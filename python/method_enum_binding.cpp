// The enumeration estimation_method: pybind11's own enum kind, not arithmetic
// (no ordering, == only between members), members not exported to the module.
#include "bindings.hpp"

namespace quorvex::python {

method_enum declare_method_enum(py::module_& m) {
  return method_enum(m, "estimation_method");
}

void define_method_enum(method_enum& methods) {
  methods.value("hannan_rissanen", estimation_method::hannan_rissanen)
      .value("ols", estimation_method::ols)
      .value("mle", estimation_method::mle)
      .value("ftau", estimation_method::ftau)
      .value("s", estimation_method::s)
      .value("bs", estimation_method::bs)
      .value("mm", estimation_method::mm)
      .value("bmm", estimation_method::bmm);
}

}  // namespace quorvex::python
