// Calls of the module that may run for long (the estimators, and the model's
// constructor, whose scale is an iteration over the whole series) stop on
// Ctrl-C. They run with the interpreter lock held, as every call of the module
// does; the library's recursions poll every fraction of a millisecond of work
// (quorvex/interruption.hpp), and the poll here runs the interpreter's pending
// signal handlers. When a handler raises (KeyboardInterrupt for Ctrl-C), the
// work is abandoned and the call raises that exception.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <quorvex/interruption.hpp>
#include <utility>

namespace quorvex::python {

template <class Work>
auto call_interruptibly(Work&& work) {
  static const std::function<bool()> signal_pending = [] { return PyErr_CheckSignals() != 0; };
  try {
    const interruption_scope scope(signal_pending);
    return std::forward<Work>(work)();
  } catch (const interrupted&) {
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw pybind11::error_already_set();
  }
}

}  // namespace quorvex::python
