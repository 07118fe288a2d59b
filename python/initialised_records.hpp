// Conversion of the four record classes from Python that refuses an instance
// whose C++ object was never constructed.
//
// Python can make an instance without running __init__: cls.__new__(cls).
// pybind11 then holds no C++ object for it, and its generic conversion, on the
// first use, allocates raw storage of the record's size and hands it out as if
// it were one (pybind11 3.1, type_caster_generic::load_value, "lazy
// allocation"). Reading a field then reads garbage, and assigning a vector or
// a string frees a pointer that was never allocated.
//
// Every bound function, attribute and __repr__ of a record reaches the C++
// object through this conversion (as `self` or as an argument), while the
// constructors do not (they build the object in place), so refusing here
// covers every use and leaves construction and the bound signatures as they
// are. An instance refers to a C++ object once a constructor has run or when
// it wraps an existing one (a returned reference such as fit.params, which has
// no holder of its own); only an instance that was never initialised has a
// null value pointer, and that is what is tested.
#pragma once

#include <pybind11/pybind11.h>

#include <quorvex/records.hpp>
#include <string>
#include <utility>

namespace quorvex::python {

namespace py = pybind11;

template <class Record>
class initialised_record_caster : public py::detail::type_caster_base<Record> {
 public:
  bool load(py::handle src, bool convert) {
    return this->template load_impl<initialised_record_caster>(src, convert);
  }

  // Called by load_impl for an instance of the record's Python type.
  void load_value(py::detail::value_and_holder&& v_h) {
    if (v_h.value_ptr() == nullptr) {
      throw py::type_error(py::detail::get_fully_qualified_tp_name(Py_TYPE(v_h.inst)) +
                           " object is not initialised: it was created without __init__.");
    }
    py::detail::type_caster_generic::load_value(std::move(v_h));
  }
};

}  // namespace quorvex::python

namespace pybind11::detail {

template <>
class type_caster<quorvex::arma_model>
    : public quorvex::python::initialised_record_caster<quorvex::arma_model> {};
template <>
class type_caster<quorvex::arma_params>
    : public quorvex::python::initialised_record_caster<quorvex::arma_params> {};
template <>
class type_caster<quorvex::estimation_result>
    : public quorvex::python::initialised_record_caster<quorvex::estimation_result> {};
template <>
class type_caster<quorvex::arma_fit>
    : public quorvex::python::initialised_record_caster<quorvex::arma_fit> {};

}  // namespace pybind11::detail
