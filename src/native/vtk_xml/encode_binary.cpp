// encode_binary: the writer's side of decode_binary. The payload of one
// DataArray is made by the Python-free encoder of src/native/codec a group
// of blocks at a time, with the GIL let go where that is safe and pays,
// straight into a new bytes object handed to the caller's `write` with the
// GIL held: the file never waits for the whole array, and what this call
// holds stays a few MiB.
#include <cstring>

#include "args.hpp"
#include "convert.hpp"
#include "encode.hpp"
#include "functions.hpp"
#include "unlocked.hpp"

namespace veltrane::xml {
namespace {

bool to_level(PyObject* obj, int& out) {
  long long level = 0;
  if (!to_integer(obj, "level", 1, level)) return false;
  if (level > 9) {
    PyErr_Format(PyExc_ValueError, "level must be 1 to 9, not %lld", level);
    return false;
  }
  out = static_cast<int>(level);
  return true;
}

}  // namespace

PyObject* encode_binary(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("encode_binary", nargs, 9, 9)) return nullptr;
  Bytes values;
  if (!values.acquire(args[0])) return nullptr;
  char type = 0, out_type = 0;
  PyObject* write = args[3];
  codec::EncodeOptions opt;
  if (!to_type(args[1], "type", type) || !to_type(args[2], "out_type", out_type) ||
      !to_flag(args[4], opt.base64) || !to_flag(args[5], opt.header64) ||
      !to_compressor(args[6], opt.compressor) || !to_level(args[7], opt.level) ||
      !to_threads(args[8], opt.threads))
    return nullptr;
  if (!PyCallable_Check(write)) {
    PyErr_Format(PyExc_TypeError, "write must be callable, not %.200s", Py_TYPE(write)->tp_name);
    return nullptr;
  }
  const std::size_t size = codec::type_size(type);
  if (values.size() % size != 0) {
    PyErr_Format(PyExc_ValueError, "values hold %zu bytes, no whole number of '%c' values",
                 values.size(), type);
    return nullptr;
  }
  // A buffer another thread may write to is copied a group at a time with
  // the GIL held, and encoded from the copy without it; a read-only one is
  // read in place. For no compression or LZ4 that copy would cost as much as
  // the work: such a buffer is read in place with the GIL held throughout
  // (the threads that compress it take none), which keeps writers out.
  const bool fast =
      opt.compressor == codec::Compressor::kNone || opt.compressor == codec::Compressor::kLz4;
  const bool locked = !values.readonly() && fast;
  opt.shared_input = !values.readonly() && !fast;
  codec::ArrayEncoder encoder(opt, values.data(), values.size() / size, type, out_type);
  if (encoder.error() != nullptr) {
    PyErr_SetString(PyExc_ValueError, encoder.error());
    return nullptr;
  }
  // Room for the header of compressed blocks, filled in by the caller once
  // their sizes are known: zero bytes, or 'A's, base64's zero bits.
  const std::size_t room = encoder.header_room();
  if (room != 0) {
    Ref blank = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
    if (!blank) return nullptr;
    std::memset(PyBytes_AS_STRING(blank.get()), opt.base64 ? 'A' : 0, room);
    Ref done = Ref::steal(PyObject_CallOneArg(write, blank.get()));
    if (!done) return nullptr;
  }
  for (;;) {
    // The group's values are copied while the GIL is held (when another
    // thread could write to them), and encoded from the copy without it.
    if (!encoder.stage()) break;
    std::size_t size = 0;
    bool more = false;
    Ref piece;
    if (const std::size_t most = encoder.in_place(); most != 0) {
      // Made in the bytes handed to `write`, cut to what it took.
      PyBytesWriter* made = PyBytesWriter_Create(static_cast<Py_ssize_t>(most));
      if (made == nullptr) return nullptr;
      {
        Unlocked gil(!locked);
        more = encoder.next_into(static_cast<char*>(PyBytesWriter_GetData(made)), size);
      }
      if (!more) {
        PyBytesWriter_Discard(made);
        break;
      }
      piece = Ref::steal(PyBytesWriter_FinishWithSize(made, static_cast<Py_ssize_t>(size)));
      if (!piece) return nullptr;
    } else {
      {
        Unlocked gil(!locked);
        more = encoder.next(size);
      }
      if (!more) break;
      // The piece goes straight into the bytes handed to `write`, made here
      // and seen by nothing else until then.
      piece = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
      if (!piece) return nullptr;
      Unlocked gil(!locked);
      encoder.emit(PyBytes_AS_STRING(piece.get()));
    }
    Ref done = Ref::steal(PyObject_CallOneArg(write, piece.get()));
    if (!done) return nullptr;
  }
  if (encoder.error() != nullptr) {
    if (encoder.out_of_memory()) return PyErr_NoMemory();
    PyErr_SetString(PyExc_ValueError, encoder.error());
    return nullptr;
  }
  if (room == 0) Py_RETURN_NONE;
  const std::string_view header = encoder.header();
  return PyBytes_FromStringAndSize(header.data(), static_cast<Py_ssize_t>(header.size()));
}

}  // namespace veltrane::xml
