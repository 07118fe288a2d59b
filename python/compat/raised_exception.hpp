// PyErr_GetRaisedException and PyErr_SetRaisedException for CPython 3.10 and
// 3.11, which lack them (they came with 3.12). CMakeLists.txt includes this
// header ahead of every file of quorvex._core when the building interpreter
// is older than 3.12, so the binding sources use the one current API.
//
// Before 3.12 the interpreter kept a raised exception as three parts (type,
// value, traceback), possibly unnormalised; since 3.12 it keeps the exception
// object alone, its traceback attached. Taking: fetch the three parts,
// normalise them so that the value is an exception instance, attach the
// traceback to it, and keep only the value. Restoring: split the instance
// back into its type, itself and its traceback. PyErr_Restore steals the
// references it is given, as PyErr_SetRaisedException steals its argument.
#pragma once

#include <Python.h>

#if PY_VERSION_HEX < 0x030C0000

inline PyObject* PyErr_GetRaisedException() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
}

inline void PyErr_SetRaisedException(PyObject* exception) {
  if (exception == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
  Py_INCREF(type);
  PyErr_Restore(type, exception, PyException_GetTraceback(exception));
}

#endif
