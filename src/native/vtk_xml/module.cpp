// veltrane.codecs._vtk_xml: the module definition, its docstrings and its
// exec step, which fetches NumPy's C-API table through the code the
// extensions share and records which decoders this build has. The
// functions keep no state between calls; the sizes _tune() sets for the
// tests are the module's only state. New functions go into `methods`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "base64.hpp"
#include "deflate.hpp"
#include "functions.hpp"
#include "inflate.hpp"
#include "numpy_api.hpp"
#include "ref.hpp"

namespace veltrane::xml {
namespace {

// Read as the module's __doc__. The tuples decoders and encoders that it names are added by exec,
// and they list only the four names add_codecs knows.
constexpr char kModuleDoc[] =
    "The VTK XML reader's work on a file's bytes: binary DataArrays, raw or\n"
    "base64, uncompressed or in zlib, LZ4 or LZMA blocks, into NumPy arrays;\n"
    "and the writer's, the other way.\n"
    "\n"
    "`data` is any object that exports a C-contiguous buffer of bytes. A payload\n"
    "that cannot be read is declined, (None, where, reason), never raised;\n"
    "exceptions are for bad arguments and MemoryError. `decoders` and\n"
    "`encoders` name what this build can decode and encode: 'base64', 'zlib',\n"
    "'lz4', 'lzma'.";

// Each function's text opens with the line CPython reads as __text_signature__, ended by "--" and
// a blank line, so help() and inspect show the parameters; the "/" makes all of them positional,
// as METH_FASTCALL without METH_KEYWORDS takes no keywords.
constexpr char kDecodeBinaryDoc[] =
    "decode_binary($module, data, pos, stop, type, count, out_type, base64,\n"
    "              header64, big_endian, compressor, threads=1, out=None, /)\n--\n\n"
    "The values of one binary DataArray whose payload starts at byte `pos` and\n"
    "ends by `stop`, as a new 1-D array of `out_type`, or in `out`: a writable\n"
    "C-contiguous 1-D array of `out_type` and the payload's size (ValueError\n"
    "otherwise), which nothing else may use while it is written.\n"
    "\n"
    "`type` is the file's value type and `out_type` the array's, NumPy codes\n"
    "'bBhHiIqQfd': the same, or one that holds every value exactly ('d' from\n"
    "'f' and integers of up to 32 bits, 'q' from narrower integers and 'I').\n"
    "`count` is the number of values expected, or -1 for what the header says.\n"
    "`base64`: the payload is base64 text, blanks anywhere; `header64`: header\n"
    "integers are UInt64, else UInt32; `big_endian`: header and values are\n"
    "big-endian. `compressor`: None, 'zlib', 'lz4' or 'lzma'.\n"
    "\n"
    "Returns (array, end), `end` just past the payload, or (None, where,\n"
    "reason): the byte offset of the offending header, block or character and\n"
    "what is wrong there. Nothing is allocated by what a header declares before\n"
    "it is checked against the bytes present.\n"
    "\n"
    "A large array of a read-only buffer (bytes, a read-only mmap) is decoded\n"
    "without the GIL; the blocks of a compressed one on up to `threads`\n"
    "threads. The answer is the same, values and decline alike.";

constexpr char kBase64EndDoc[] =
    "base64_end($module, data, pos, header64, big_endian, compressor, /)\n--\n\n"
    "Where the base64 text of a binary DataArray that starts at byte `pos`\n"
    "ends, from its header alone, if the text has no blanks inside; None when\n"
    "the header cannot say (LZMA, or a header decode_binary would decline).\n"
    "Arguments as for decode_binary. Only a guess: the reader keeps it where\n"
    "the element's end tag follows it, and decode_binary checks every byte.";

constexpr char kPayloadValuesDoc[] =
    "payload_values($module, data, pos, stop, type, base64, header64,\n"
    "               big_endian, compressor, /)\n--\n\n"
    "How many values of `type` the binary DataArray payload at byte `pos`\n"
    "holds, from its header alone; None when the header cannot say (LZMA, or\n"
    "a header decode_binary would decline). Arguments as for decode_binary.\n"
    "Nothing but the header is read, so the payload may still be broken.";

constexpr char kOddTextDoc[] =
    "odd_text($module, data, pos, stop, /)\n--\n\n"
    "Where in data[pos:stop] the first byte stands that XML character data may\n"
    "not hold as it is: '<', '&', '>' (of ']]>'), a control character but tab,\n"
    "LF and CR, or a byte of 0x80 and up (part of a UTF-8 character, for an\n"
    "XML parser to judge); `stop` where none does.";

constexpr char kTuneDoc[] =
    "_tune($module, release_bytes, thread_bytes, task_bytes, /)\n--\n\n"
    "For the tests: sets the array bytes from which a decode lets go of the GIL\n"
    "and takes threads, and the file bytes of an uncompressed array a thread\n"
    "takes at a time, so that small arrays take every path. Returns the\n"
    "previous three.";

// Must stay in step with encode_binary, which takes exactly nine arguments in this order, declines
// a level above 9 and returns None when no header room was written.
constexpr char kEncodeBinaryDoc[] =
    "encode_binary($module, values, type, out_type, write, base64, header64,\n"
    "              compressor, level, threads, /)\n--\n\n"
    "The payload of one binary DataArray, handed to `write` (called with bytes)\n"
    "a piece at a time.\n"
    "\n"
    "`values` is a C-contiguous buffer of values of `type`, NumPy codes\n"
    "'bBhHiIqQfd' ('B' for the bytes of String and Bit arrays), which go out as\n"
    "`out_type`, each cast: the caller makes sure that every value is one of\n"
    "out_type. `base64`: the payload as base64 text, else raw bytes; `header64`:\n"
    "UInt64 header integers, else UInt32; values and header in this machine's\n"
    "byte order. `compressor`: None for [N][values] (one base64 stream), or\n"
    "'zlib', 'lz4' or 'lzma' for blocks of 32 KiB compressed at `level` (1 to 9;\n"
    "for LZ4 the acceleration 10 - level) on up to `threads` threads, after a\n"
    "header of their sizes (a base64 stream of its own).\n"
    "\n"
    "A compressed payload starts with room for its header, which the sizes of\n"
    "the blocks fill in only at the end: the header is returned, as many bytes\n"
    "as that room, for the caller to put there. None when uncompressed.\n"
    "\n"
    "The bytes are the same whatever `threads`. Each group of blocks is copied\n"
    "with the GIL held (unless the buffer is read-only) and encoded from the\n"
    "copy without it.";

// Gives a METH_FASTCALL body the PyCFunction type that PyMethodDef stores; CPython calls it back
// with its real three-argument signature because its entry is flagged METH_FASTCALL.
template <PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t)>
PyCFunction fastcall() {
  // The cast goes through void (*)() so that compilers which warn on casts between incompatible
  // function types, such as GCC with -Wcast-function-type, accept it.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The entry with a null name ends the table. Every flag must be METH_FASTCALL: fastcall<> hides
// the signature from the compiler, so a wrong flag would go unnoticed until the call.
PyMethodDef methods[] = {
    {"decode_binary", fastcall<decode_binary>(), METH_FASTCALL, kDecodeBinaryDoc},
    {"base64_end", fastcall<base64_end>(), METH_FASTCALL, kBase64EndDoc},
    {"payload_values", fastcall<payload_values>(), METH_FASTCALL, kPayloadValuesDoc},
    {"odd_text", fastcall<odd_text>(), METH_FASTCALL, kOddTextDoc},
    {"_tune", fastcall<tune>(), METH_FASTCALL, kTuneDoc},
    {"encode_binary", fastcall<encode_binary>(), METH_FASTCALL, kEncodeBinaryDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The decoders or encoders this build has, by the names the functions take.
int add_codecs(PyObject* module, const char* attribute, bool (*has)(codec::Compressor)) {
  // The names go into a list first, because how many this build has is known only after the
  // checks; the list becomes a tuple at the end.
  Ref names = Ref::steal(PyList_New(0));
  if (!names) return -1;
  // Returns 0 for an absent codec as well as for a successful append, and -1 only when making or
  // appending the string failed with an exception set.
  auto add = [&](bool present, const char* name) {
    if (!present) return 0;
    Ref s = Ref::steal(PyUnicode_FromString(name));
    return s ? PyList_Append(names.get(), s.get()) : -1;
  };
  // The order is fixed: base64, zlib, lz4, lzma. The first failure stops the rest, and a build
  // with none of them gets an empty tuple.
  if (add(codec::base64::available(), "base64") < 0 ||
      add(has(codec::Compressor::kZlib), "zlib") < 0 ||
      add(has(codec::Compressor::kLz4), "lz4") < 0 ||
      add(has(codec::Compressor::kLzma), "lzma") < 0)
    return -1;
  Ref tuple = Ref::steal(PyList_AsTuple(names.get()));
  if (!tuple) return -1;
  // PyModule_Add takes the reference whether or not it succeeds, so release() hands it over and
  // the Ref does not drop it a second time.
  return PyModule_Add(module, attribute, tuple.release());
}

// Runs once for each module object when the import executes the slots; returning -1 with an
// exception set makes that import fail.
int exec(PyObject* module) {
  // NumPy's table comes first, so a failure ends the import before any attribute is set.
  if (numpy_api::fetch_table() != 0) {
    numpy_api::chain_import_error();
    return -1;
  }
  // add_codecs takes its test as a parameter, but both calls pass codec::available, so the two
  // tuples always hold the same names.
  if (add_codecs(module, "decoders", codec::available) < 0) return -1;
  // The same libraries make both.
  return add_codecs(module, "encoders", codec::available);
}

// Multi-phase init: exec runs once the module object exists. With multiple interpreters not
// supported, an import in a subinterpreter fails instead of running exec there.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

// An m_size of 0 gives the module object no state of its own, so no traverse, clear or free hooks
// are needed.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "veltrane.codecs._vtk_xml",
    kModuleDoc,
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace veltrane::xml

// Returns the definition, not a module; the interpreter builds the module from it and runs the
// slots. The function's name must end in the module's last name part, _vtk_xml.
PyMODINIT_FUNC PyInit__vtk_xml() { return PyModuleDef_Init(&veltrane::xml::module_def); }
