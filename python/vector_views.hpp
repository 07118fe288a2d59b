// Read-only NumPy views of the vectors stored inside the records (model.y,
// params.phi, params.theta).
//
// A view reads the record's own storage, so it must never outlive that
// storage. Each view's base is an anchor object that keeps the record's Python
// object alive; when the attribute is replaced, the old buffer is handed over
// to the anchors of every live view of it instead of being freed, and is freed
// only when the last such view goes away.
#pragma once

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <stdexcept>
#include <typeinfo>

namespace quorvex::python {

namespace py = pybind11;

// A NumPy array returned by a vector attribute; only a distinct type so that
// signatures show the same annotation as any other returned vector.
struct vector_view {
  py::object array;
};

// A read-only 1-D float64 view of `field`, which lives inside the C++ object
// wrapped by `owner`; the view keeps `owner` alive.
vector_view view_of(py::handle owner, const Eigen::VectorXd& field);

// Replaces the stored vector by `value`. Live views of the old contents keep
// reading them (the old buffer is moved, not copied, into their anchors).
void replace_vector(Eigen::VectorXd& field, Eigen::VectorXd value);

// The Python object that wraps `self` (a record reached as `self` of a bound
// method, so it is always registered). The lookup hands out a new reference,
// which the returned object owns and releases: the view's anchor takes its own.
template <class Record>
py::object wrapper_of(Record& self) {
  py::handle h =
      py::detail::find_registered_python_instance(&self, py::detail::get_type_info(typeid(Record)));
  if (!h) throw std::logic_error("record has no Python wrapper");
  return py::reinterpret_steal<py::object>(h);
}

// Property pieces for a vector field `Member` of `Record`.
template <class Record, Eigen::VectorXd Record::*Member>
vector_view get_vector(Record& self) {
  const py::object owner = wrapper_of(self);
  return view_of(owner, self.*Member);
}

template <class Record, Eigen::VectorXd Record::*Member>
void set_vector(Record& self, Eigen::VectorXd value) {
  replace_vector(self.*Member, std::move(value));
}

}  // namespace quorvex::python

namespace pybind11::detail {

// Result-only caster: hands the prepared array to Python and publishes the
// annotation of a returned Eigen vector.
template <>
struct type_caster<quorvex::python::vector_view> {
  static constexpr auto name = type_caster<Eigen::VectorXd>::name;
  static handle cast(const quorvex::python::vector_view& view, return_value_policy, handle) {
    return view.array.inc_ref();
  }
};

}  // namespace pybind11::detail
