// Argument checks; see args.hpp.
#include "args.hpp"

#include "arguments.hpp"
#include "pool.hpp"

namespace veltrane::xml {

bool Bytes::acquire(PyObject* obj) { return arguments::acquire_bytes(view_, obj); }

bool check_nargs(const char* name, Py_ssize_t nargs, Py_ssize_t least, Py_ssize_t most) {
  return arguments::check_nargs(name, nargs, least, most);
}

bool to_offset(PyObject* obj, const char* what, std::size_t least, std::size_t most,
               std::size_t& out) {
  // PyNumber_Index accepts ints and objects with __index__ and raises TypeError for floats and
  // str. Ref::steal releases the result on every return.
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return false;
  // With a null exception argument, a value beyond Py_ssize_t is clipped rather than raising, so
  // it fails the range check below. A genuine -1 is told apart by PyErr_Occurred.
  const Py_ssize_t v = PyNumber_AsSsize_t(index.get(), nullptr);
  if (v == -1 && PyErr_Occurred()) return false;
  // The sign is tested before the cast, so -1 cannot wrap to a huge size_t and pass.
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
  // On overflow this returns -1 with no exception set, so such a value falls through to the
  // ValueError.
  out = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (out == -1 && PyErr_Occurred()) return false;
  if (overflow == 0 && out >= least) return true;
  PyErr_Format(PyExc_ValueError, "%s must be %lld or more and fit 64 bits, not %R", what, least,
               index.get());
  return false;
}

bool to_type(PyObject* obj, const char* what, char& out) {
  return arguments::to_type_code(obj, what, "bBhHiIqQfd", out);
}

bool to_flag(PyObject* obj, bool& out) {
  // PyObject_IsTrue returns -1 when __bool__ or __len__ raises.
  const int truth = PyObject_IsTrue(obj);
  if (truth < 0) return false;
  out = truth != 0;
  return true;
}

bool to_threads(PyObject* obj, int& out) {
  return arguments::to_threads(obj, threads::kMaxThreads, out);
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
  // A str naming no known compressor is a ValueError; any other type is a TypeError.
  PyErr_Format(PyUnicode_Check(obj) ? PyExc_ValueError : PyExc_TypeError,
               "compressor must be None, 'zlib', 'lz4' or 'lzma', not %R", obj);
  return false;
}

}  // namespace veltrane::xml
