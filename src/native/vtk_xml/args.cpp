// Argument checks; see args.hpp.
#include "args.hpp"

#include <cstring>

#include "pool.hpp"

namespace veltrane::xml {

bool Bytes::acquire(PyObject* obj) {
  // Strides and format are asked for so that every exporter answers, and
  // the layout is judged here with one message for all of them.
  if (view_.acquire(obj, PyBUF_FULL_RO) < 0) {
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "data must export a buffer of bytes, not %.200s",
                   Py_TYPE(obj)->tp_name);
    }
    return false;
  }
  const Py_buffer& b = view_.view();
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

bool check_nargs(const char* name, Py_ssize_t nargs, Py_ssize_t least, Py_ssize_t most) {
  if (nargs >= least && nargs <= most) return true;
  if (least == most)
    PyErr_Format(PyExc_TypeError, "%s expected %zd arguments, got %zd", name, least, nargs);
  else
    PyErr_Format(PyExc_TypeError, "%s expected %zd to %zd arguments, got %zd", name, least, most,
                 nargs);
  return false;
}

bool to_offset(PyObject* obj, const char* what, std::size_t least, std::size_t most,
               std::size_t& out) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return false;
  const Py_ssize_t v = PyNumber_AsSsize_t(index.get(), nullptr);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v >= 0 && static_cast<std::size_t>(v) >= least && static_cast<std::size_t>(v) <= most) {
    out = static_cast<std::size_t>(v);
    return true;
  }
  PyErr_Format(PyExc_ValueError, "%s must lie in %zu..%zu, not %R", what, least, most, index.get());
  return false;
}

bool to_integer(PyObject* obj, const char* what, long long least, long long& out) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return false;
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (out == -1 && PyErr_Occurred()) return false;
  if (overflow == 0 && out >= least) return true;
  PyErr_Format(PyExc_ValueError, "%s must be %lld or more and fit 64 bits, not %R", what, least,
               index.get());
  return false;
}

bool to_type(PyObject* obj, const char* what, char& out) {
  if (PyUnicode_Check(obj) && PyUnicode_GET_LENGTH(obj) == 1) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(obj, 0);
    if (c < 128 && c != 0 && std::strchr("bBhHiIqQfd", static_cast<int>(c)) != nullptr) {
      out = static_cast<char>(c);
      return true;
    }
  }
  PyErr_Format(PyUnicode_Check(obj) ? PyExc_ValueError : PyExc_TypeError,
               "%s must be one of 'bBhHiIqQfd', not %R", what, obj);
  return false;
}

bool to_flag(PyObject* obj, bool& out) {
  const int truth = PyObject_IsTrue(obj);
  if (truth < 0) return false;
  out = truth != 0;
  return true;
}

bool to_threads(PyObject* obj, int& out) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return false;
  // Saturates beyond 64 bits: any huge count means "as many as may be".
  const Py_ssize_t n = PyNumber_AsSsize_t(index.get(), nullptr);
  if (n == -1 && PyErr_Occurred()) return false;
  if (n < 1) {
    PyErr_Format(PyExc_ValueError, "threads must be 1 or more, not %zd", n);
    return false;
  }
  out = static_cast<int>(n < threads::kMaxThreads ? n : threads::kMaxThreads);
  return true;
}

bool to_compressor(PyObject* obj, codec::Compressor& out) {
  if (obj == Py_None) {
    out = codec::Compressor::kNone;
    return true;
  }
  if (PyUnicode_Check(obj)) {
    if (PyUnicode_CompareWithASCIIString(obj, "zlib") == 0) {
      out = codec::Compressor::kZlib;
      return true;
    }
    if (PyUnicode_CompareWithASCIIString(obj, "lz4") == 0) {
      out = codec::Compressor::kLz4;
      return true;
    }
    if (PyUnicode_CompareWithASCIIString(obj, "lzma") == 0) {
      out = codec::Compressor::kLzma;
      return true;
    }
  }
  PyErr_Format(PyUnicode_Check(obj) ? PyExc_ValueError : PyExc_TypeError,
               "compressor must be None, 'zlib', 'lz4' or 'lzma', not %R", obj);
  return false;
}

}  // namespace veltrane::xml
