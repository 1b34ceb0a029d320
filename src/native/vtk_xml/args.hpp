// The arguments of the module's functions: the buffer of bytes, type codes,
// flags and thread counts, each checked with a message that names the
// parameter and the value. Shared by every function of _vtk_xml.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#include "header.hpp"
#include "ref.hpp"

namespace veltrane::xml {

// A C-contiguous buffer of bytes, held for the call.
class Bytes {
 public:
  // False with TypeError for an object that exports no buffer of bytes and
  // ValueError for one that is not C-contiguous.
  bool acquire(PyObject* obj);
  const unsigned char* data() const noexcept {
    return static_cast<const unsigned char*>(view_.view().buf);
  }
  std::size_t size() const noexcept { return static_cast<std::size_t>(view_.view().len); }
  // A read-only export (bytes, a read-only mmap) is taken as one nothing
  // changes during the call: it is read without the GIL.
  bool readonly() const noexcept { return view_.view().readonly != 0; }

 private:
  BufferView view_;
};

// TypeError unless the call has `least` to `most` arguments.
bool check_nargs(const char* name, Py_ssize_t nargs, Py_ssize_t least, Py_ssize_t most);

// A byte offset in least..most.
bool to_offset(PyObject* obj, const char* what, std::size_t least, std::size_t most,
               std::size_t& out);

// An integer that is `least` or more.
bool to_integer(PyObject* obj, const char* what, long long least, long long& out);

// A value type: a str of one of NumPy's codes 'bBhHiIqQfd'.
bool to_type(PyObject* obj, const char* what, char& out);

// A flag, by truth.
bool to_flag(PyObject* obj, bool& out);

// 1 or more threads; more than threads::kMaxThreads taken as that many.
bool to_threads(PyObject* obj, int& out);

// A compressor: None, 'zlib', 'lz4' or 'lzma'.
bool to_compressor(PyObject* obj, codec::Compressor& out);

}  // namespace veltrane::xml
