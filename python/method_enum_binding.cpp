// The enumeration estimation_method: pybind11's own enum kind, not arithmetic
// (no ordering, == only between members), members not exported to the module.
#include <quorvex/methods.hpp>

#include "bindings.hpp"

namespace quorvex::python {

method_enum declare_method_enum(py::module_& m) { return method_enum(m, "estimation_method"); }

void define_method_enum(method_enum& methods) {
  for (const method_entry& entry : method_table()) methods.value(entry.name, entry.value);
}

}  // namespace quorvex::python
