// The module's functions, each a METH_FASTCALL body. module.cpp lists them
// with their docstrings; each lives in the file named beside it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace veltrane::xml {

// decode_binary.cpp
PyObject* decode_binary(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* base64_end(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* payload_values(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* tune(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// odd_text.cpp
PyObject* odd_text(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// encode_binary.cpp
PyObject* encode_binary(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace veltrane::xml
