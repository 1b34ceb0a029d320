// NumPy's type number of a value type given by its one-letter code, shared
// by every extension that makes arrays from those codes. The codes are
// checked by the caller; anything else is taken as 'd'.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

namespace veltrane {

inline int numpy_type(char code) noexcept {
  switch (code) {
    case 'b':
      return NPY_INT8;
    case 'B':
      return NPY_UINT8;
    case 'h':
      return NPY_INT16;
    case 'H':
      return NPY_UINT16;
    case 'i':
      return NPY_INT32;
    case 'I':
      return NPY_UINT32;
    case 'q':
      return NPY_INT64;
    case 'Q':
      return NPY_UINT64;
    case 'f':
      return NPY_FLOAT32;
    default:
      return NPY_FLOAT64;
  }
}

}  // namespace veltrane
