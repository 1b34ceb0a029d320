// Argument checks both extensions make the same way, with the same
// messages: the buffer of bytes, the count of arguments, a value type's
// code and the thread count. Each leaves TypeError or ValueError set when it fails.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "ref.hpp"

namespace veltrane::arguments {

// `view` holds `obj`'s buffer when it is C-contiguous bytes. False with
// TypeError for an object that exports no buffer of bytes and ValueError
// for one that is not C-contiguous.
inline bool acquire_bytes(BufferView& view, PyObject* obj) {
  // Strides and format are asked for so that every exporter answers, and
  // the layout is judged here with one message for all of them.
  if (view.acquire(obj, PyBUF_FULL_RO) < 0) {
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "data must export a buffer of bytes, not %.200s",
                   Py_TYPE(obj)->tp_name);
    }
    return false;
  }
  const Py_buffer& b = view.view();
  if (b.itemsize != 1) {
    PyErr_Format(PyExc_TypeError, "data must hold bytes, not items of %zd bytes", b.itemsize);
    return false;
  }
  if (!PyBuffer_IsContiguous(&b, 'C')) {
    PyErr_SetString(PyExc_ValueError, "data must be C-contiguous");
    return false;
  }
  return true;
}

// TypeError unless the call has `least` to `most` arguments.
inline bool check_nargs(const char* name, Py_ssize_t nargs, Py_ssize_t least, Py_ssize_t most) {
  if (nargs >= least && nargs <= most) return true;
  if (least == most)
    PyErr_Format(PyExc_TypeError, "%s expected %zd arguments, got %zd", name, least, nargs);
  else
    PyErr_Format(PyExc_TypeError, "%s expected %zd to %zd arguments, got %zd", name, least, most,
                 nargs);
  return false;
}

// A value type by its one-character code, one of `allowed` (a string of
// codes): TypeError for what is no str, ValueError for any other str.
inline bool to_type_code(PyObject* obj, const char* what, const char* allowed, char& out) {
  if (PyUnicode_Check(obj) && PyUnicode_GET_LENGTH(obj) == 1) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(obj, 0);
    for (const char* p = allowed; *p != '\0'; ++p) {
      if (static_cast<Py_UCS4>(static_cast<unsigned char>(*p)) == c) {
        out = *p;
        return true;
      }
    }
  }
  PyErr_Format(PyUnicode_Check(obj) ? PyExc_ValueError : PyExc_TypeError,
               "%s must be one of '%s', not %R", what, allowed, obj);
  return false;
}

// 1 or more threads; more than `most` taken as that many.
inline bool to_threads(PyObject* obj, int most, int& out) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return false;
  // Saturates beyond 64 bits: any huge count means "as many as may be".
  const Py_ssize_t n = PyNumber_AsSsize_t(index.get(), nullptr);
  if (n == -1 && PyErr_Occurred()) return false;
  if (n < 1) {
    PyErr_Format(PyExc_ValueError, "threads must be 1 or more, not %zd", n);
    return false;
  }
  out = static_cast<int>(n < most ? n : most);
  return true;
}

}  // namespace veltrane::arguments
