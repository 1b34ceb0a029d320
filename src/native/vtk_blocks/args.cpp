// Argument checks; see args.hpp. Messages name the parameter and the value.
#include "args.hpp"

#include "arguments.hpp"
#include "parallel.hpp"

namespace veltrane::blocks {
namespace {

// Goes through __index__, so a float or str raises TypeError here; -1 is a valid result, hence the
// PyErr_Occurred check to tell it from a failure.
bool to_ssize(PyObject* obj, Py_ssize_t& out) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return false;
  out = PyLong_AsSsize_t(index.get());
  return !(out == -1 && PyErr_Occurred());
}

}  // namespace

// bytes_ points into the buffer view_ holds, so it stays valid only while this Data keeps the
// view.
bool Data::acquire(PyObject* obj) {
  if (!arguments::acquire_bytes(view_, obj)) return false;
  const Py_buffer& b = view_.view();
  bytes_ = std::string_view(static_cast<const char*>(b.buf), static_cast<std::size_t>(b.len));
  return true;
}

bool check_nargs(const char* name, Py_ssize_t nargs, Py_ssize_t want) {
  return arguments::check_nargs(name, nargs, want, want);
}

// Every caller gives a range of more than one count: the message is the
// one for a range.
bool check_nargs_between(const char* name, Py_ssize_t nargs, Py_ssize_t least, Py_ssize_t most) {
  return arguments::check_nargs(name, nargs, least, most);
}

bool to_position(PyObject* obj, const char* what, const Data& data, Py_ssize_t& out) {
  if (!to_ssize(obj, out)) return false;
  // The end itself is a valid position: for 10 bytes of data, 0..10 pass and 11 or -1 raise
  // ValueError.
  if (out >= 0 && out <= data.size()) return true;
  PyErr_Format(PyExc_ValueError, "%s must lie in 0..len(data) = 0..%zd, not %zd", what, data.size(),
               out);
  return false;
}

// Only a lower bound is checked; callers pass 0 for counts and sizes, which any non-negative
// integer then meets.
bool to_count(PyObject* obj, const char* what, Py_ssize_t least, Py_ssize_t& out) {
  if (!to_ssize(obj, out)) return false;
  if (out >= least) return true;
  PyErr_Format(PyExc_ValueError, "%s must be %zd or more, not %zd", what, least, out);
  return false;
}

bool to_clamped(PyObject* obj, const Data& data, Py_ssize_t& out) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return false;
  // Saturates beyond 64 bits instead of raising, as a slice bound does.
  out = PyNumber_AsSsize_t(index.get(), nullptr);
  if (out == -1 && PyErr_Occurred()) return false;
  // Clamped into 0..len(data); a negative value is not counted from the end as a slice would count
  // it: with 10 bytes, -3 gives 0 and 2**100 gives 10.
  out = out < 0 ? 0 : out > data.size() ? data.size() : out;
  return true;
}

bool to_threads(PyObject* obj, int& out) {
  return arguments::to_threads(obj, parallel::kMaxThreads, out);
}

bool to_eol(PyObject* obj, char& out) {
  if (!PyBytes_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "eol must be bytes, not %.200s", Py_TYPE(obj)->tp_name);
    return false;
  }
  // Exactly one byte is accepted, so b'\r\n' is refused along with b''.
  if (PyBytes_GET_SIZE(obj) != 1 ||
      (PyBytes_AS_STRING(obj)[0] != '\n' && PyBytes_AS_STRING(obj)[0] != '\r')) {
    PyErr_Format(PyExc_ValueError, "eol must be b'\\n' or b'\\r', not %R", obj);
    return false;
  }
  out = PyBytes_AS_STRING(obj)[0];
  return true;
}

}  // namespace veltrane::blocks
