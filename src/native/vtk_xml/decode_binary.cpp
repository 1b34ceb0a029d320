// decode_binary: a binary DataArray's payload into a new array (or one the
// caller gives, such as its share of the array that joins pieces), by the
// Python-free decoder of src/native/codec. Here: the arguments, the array's
// allocation between the decoder's plan and its run, the GIL let go around
// both for a buffer nothing else can change, and the answer's tuple. A
// payload that cannot be read is a decline, never an exception.
#include <cstdint>

#include "args.hpp"
#include "convert.hpp"
#include "decode.hpp"
#include "functions.hpp"
#include "inflate.hpp"
#include "type_codes.hpp"
#include "unlocked.hpp"

#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

namespace veltrane::xml {
namespace {

PyObject* declined(const codec::Decoder& d) {
  return Py_BuildValue("(Ons)", Py_None, static_cast<Py_ssize_t>(d.where()), d.reason().c_str());
}

}  // namespace

PyObject* decode_binary(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("decode_binary", nargs, 10, 12)) return nullptr;
  Bytes data;
  if (!data.acquire(args[0])) return nullptr;
  codec::Request r;
  r.data = data.data();
  long long count = 0;
  int threads = 1;
  if (!to_offset(args[1], "pos", 0, data.size(), r.pos) ||
      !to_offset(args[2], "stop", r.pos, data.size(), r.stop) ||
      !to_type(args[3], "type", r.type) || !to_integer(args[4], "count", -1, count) ||
      !to_type(args[5], "out_type", r.out_type) || !to_flag(args[6], r.base64) ||
      !to_flag(args[7], r.wide) || !to_flag(args[8], r.big_endian) ||
      !to_compressor(args[9], r.compressor) || (nargs >= 11 && !to_threads(args[10], threads)))
    return nullptr;
  PyObject* into = nargs == 12 && args[11] != Py_None ? args[11] : nullptr;
  if (!codec::converts_exactly(r.type, r.out_type)) {
    PyErr_Format(PyExc_ValueError, "out_type '%c' does not hold every value of type '%c'",
                 r.out_type, r.type);
    return nullptr;
  }
  r.count = count;

  codec::Decoder decoder(r);
  codec::Decoder::Status status;
  {
    Unlocked gil(data.readonly() && decoder.plan_reads_payload());
    status = decoder.plan();
  }
  if (status == codec::Decoder::Status::kNoMemory) return PyErr_NoMemory();
  if (status == codec::Decoder::Status::kDeclined) return declined(decoder);

  const std::size_t size = codec::type_size(r.out_type);
  if (decoder.values() > static_cast<std::uint64_t>(NPY_MAX_INTP) / size) return PyErr_NoMemory();
  npy_intp dims[] = {static_cast<npy_intp>(decoder.values())};
  Ref array;
  if (into != nullptr) {
    // Written without the GIL: the caller's own new array, of the payload's
    // type and size exactly, that nothing else holds yet.
    auto* a = reinterpret_cast<PyArrayObject*>(into);
    if (!PyArray_Check(into) || !PyArray_ISCARRAY(a) || PyArray_NDIM(a) != 1 ||
        !PyArray_EquivTypenums(PyArray_TYPE(a), numpy_type(r.out_type)) ||
        PyArray_DIM(a, 0) != dims[0]) {
      PyErr_Format(PyExc_ValueError,
                   "out must be a writable C-contiguous 1-D array of %zd values of type '%c'",
                   static_cast<Py_ssize_t>(dims[0]), r.out_type);
      return nullptr;
    }
    array = Ref::borrow(into);
  } else {
    array = Ref::steal(PyArray_SimpleNew(1, dims, numpy_type(r.out_type)));
    if (!array) return nullptr;
  }
  {
    Unlocked gil(data.readonly() && decoder.values() * size >= codec::tuning().release_bytes);
    status = decoder.run(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), threads);
  }
  if (status == codec::Decoder::Status::kNoMemory) return PyErr_NoMemory();
  if (status == codec::Decoder::Status::kDeclined) return declined(decoder);
  return Py_BuildValue("(On)", array.get(), static_cast<Py_ssize_t>(decoder.end()));
}

namespace {

// answer(decoder) after the plan of a payload's header alone; None where
// the header cannot say: LZMA, whose plan reads every block, or a header the
// decode would decline.
template <class Answer>
PyObject* from_header(const codec::Request& r, Answer&& answer) {
  if (r.compressor == codec::Compressor::kLzma) Py_RETURN_NONE;
  codec::Decoder decoder(r);
  const codec::Decoder::Status status = decoder.plan();
  if (status == codec::Decoder::Status::kNoMemory) return PyErr_NoMemory();
  if (status != codec::Decoder::Status::kOk) Py_RETURN_NONE;
  return answer(decoder);
}

}  // namespace

PyObject* base64_end(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("base64_end", nargs, 5, 5)) return nullptr;
  Bytes data;
  if (!data.acquire(args[0])) return nullptr;
  codec::Request r;
  r.data = data.data();
  r.stop = data.size();
  r.base64 = true;
  if (!to_offset(args[1], "pos", 0, data.size(), r.pos) || !to_flag(args[2], r.wide) ||
      !to_flag(args[3], r.big_endian) || !to_compressor(args[4], r.compressor))
    return nullptr;
  // Bytes, so that no count or type is judged here: the decode does that.
  // An LZMA array's text is searched for instead.
  return from_header(r, [](const codec::Decoder& d) { return PyLong_FromSize_t(d.end()); });
}

PyObject* payload_values(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("payload_values", nargs, 8, 8)) return nullptr;
  Bytes data;
  if (!data.acquire(args[0])) return nullptr;
  codec::Request r;
  r.data = data.data();
  r.count = -1;
  if (!to_offset(args[1], "pos", 0, data.size(), r.pos) ||
      !to_offset(args[2], "stop", r.pos, data.size(), r.stop) ||
      !to_type(args[3], "type", r.type) || !to_flag(args[4], r.base64) ||
      !to_flag(args[5], r.wide) || !to_flag(args[6], r.big_endian) ||
      !to_compressor(args[7], r.compressor))
    return nullptr;
  r.out_type = r.type;
  return from_header(
      r, [](const codec::Decoder& d) { return PyLong_FromUnsignedLongLong(d.values()); });
}

PyObject* tune(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("_tune", nargs, 3, 3)) return nullptr;
  long long release = 0, threads = 0, task = 0;
  if (!to_integer(args[0], "release_bytes", 0, release) ||
      !to_integer(args[1], "thread_bytes", 0, threads) ||
      !to_integer(args[2], "task_bytes", 1, task))
    return nullptr;
  const codec::Tuning old = codec::tuning();
  codec::set_tuning({static_cast<std::size_t>(release), static_cast<std::size_t>(threads),
                     static_cast<std::size_t>(task)});
  return Py_BuildValue("(nnn)", static_cast<Py_ssize_t>(old.release_bytes),
                       static_cast<Py_ssize_t>(old.thread_bytes),
                       static_cast<Py_ssize_t>(old.task_bytes));
}

}  // namespace veltrane::xml
