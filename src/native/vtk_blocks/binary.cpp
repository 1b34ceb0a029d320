// read_binary, read_binary_offsets, read_binary_indices: the fixed-width
// big-endian values of a BINARY block copied from the data straight into
// their final array, in one pass with the byte swap and any widening fused
// in (codec/convert.hpp), and each piece checked as the block requires while
// it is still in cache. A block the data is too short for is declined
// before anything is made; a value that fails a check declines the block
// at its byte offset, the first in the data's order whatever the threads:
// what is wrong is the reader's to say. A large block of a read-only buffer
// is copied without the GIL, on threads when asked.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "args.hpp"
#include "arguments.hpp"
#include "binary.hpp"
#include "blocks.hpp"
#include "codec/convert.hpp"
#include "parallel.hpp"
#include "ref.hpp"
#include "type_codes.hpp"
#include "unlocked.hpp"

#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

namespace veltrane::blocks {
namespace binary {

bool to_bound(PyObject* obj, Py_ssize_t& out) {
  if (obj == Py_None) {
    out = -1;
    return true;
  }
  return to_count(obj, "bound", 0, out);
}

bool threaded(Py_ssize_t count, std::size_t width, int threads) {
  // A copy moves a value some fifty times as fast as a scan reads its text,
  // and a thread that the machine's other work holds up makes the others
  // wait for the piece it holds: on the shared two-core machine this was
  // measured on, a 2-thread read of 32 MiB blocks took twice as long as
  // one thread. So a block takes threads from 512 bytes for each number a
  // scan needs (32 MiB), where such a wait is small beside the copy.
  const auto least = static_cast<std::size_t>(parallel::tuning().thread_count);
  return threads > 1 && static_cast<std::size_t>(count) * width / 512 >= least;
}

Pieces split(Py_ssize_t count, std::size_t width, int threads) {
  const parallel::Tuning tune = parallel::tuning();
  if (count == 0 || !threaded(count, width, threads)) return {count, 1};
  // Several pieces a thread, so that one slowed by the machine's other
  // work leaves its share to the rest; none below a chunk's bytes.
  const auto by_bytes = static_cast<Py_ssize_t>(static_cast<std::size_t>(tune.chunk_bytes) / width);
  const Py_ssize_t quarter = Py_ssize_t{4} * threads;
  const Py_ssize_t by_threads = (count + quarter - 1) / quarter;
  const Py_ssize_t per = std::max<Py_ssize_t>({by_bytes, by_threads, 1});
  return {per, static_cast<std::size_t>((count + per - 1) / per)};
}

}  // namespace binary

namespace {

using binary::kSwap;

constexpr const char* kTypes = "bBhHiIqQfd";
constexpr const char* kIntegers = "bBhHiIqQ";

bool is_integer(char code) { return code != 'f' && code != 'd'; }

// An integer at 64 bits, signed or not as its type.
template <class In>
auto widened(In v) noexcept {
  if constexpr (std::is_signed_v<In>) {
    return static_cast<std::int64_t>(codec::number(v));
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

// Integers from one type to another that may not hold them all: each is
// written, and the index of the first that does not fit is returned (n
// when all do).
template <class In, class Out>
std::size_t convert_checked(const unsigned char* in, std::size_t n, Out* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    In v;
    std::memcpy(&v, in + i * sizeof(In), sizeof(In));
    if (kSwap) v = codec::byte_swapped(v);
    const auto w = widened(v);
    if (!std::in_range<Out>(w)) return i;
    out[i] = static_cast<Out>(w);
  }
  return n;
}

// convert_checked for integer type codes; n for any other pair, which
// read_binary never asks for.
std::size_t convert_checked_any(const unsigned char* in, std::size_t n, char in_type, char out_type,
                                void* out) noexcept {
  std::size_t k = n;
  codec::with_type(out_type, [&](auto out_tag) {
    using Out = decltype(out_tag);
    codec::with_type(in_type, [&](auto in_tag) {
      using In = decltype(in_tag);
      if constexpr (std::is_integral_v<In> && std::is_integral_v<Out>)
        k = convert_checked<In>(in, n, static_cast<Out*>(out));
    });
  });
  return k;
}

// How read_binary makes its values of `type` into `as_type`.
enum class Way { kExact, kRounded, kChecked, kNone };

Way way(char type, char as_type) {
  if (as_type == 'd') return type == 'q' || type == 'Q' ? Way::kRounded : Way::kExact;
  if (codec::converts_exactly(type, as_type)) return Way::kExact;
  if (is_integer(type) && is_integer(as_type)) return Way::kChecked;
  return Way::kNone;
}

// The values before the block's end, checked against the data: false, with
// the decline's answer in `declined`, when the data ends first.
bool fits(const Data& data, Py_ssize_t pos, Py_ssize_t count, std::size_t width,
          PyObject*& declined) {
  if (count <= (data.size() - pos) / static_cast<Py_ssize_t>(width)) return true;
  declined = Py_BuildValue("(On)", Py_None, data.size());
  return false;
}

Ref new_array(Py_ssize_t count, char code, void*& out) {
  npy_intp dims[] = {count};
  Ref array = Ref::steal(PyArray_SimpleNew(1, dims, numpy_type(code)));
  if (array) out = PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get()));
  return array;
}

// The answer for a block of `count` values of `width` bytes at `pos` whose
// first failure is value `bad` (-1: none).
PyObject* answer(const Ref& array, Py_ssize_t pos, Py_ssize_t count, std::size_t width,
                 Py_ssize_t bad) {
  const auto w = static_cast<Py_ssize_t>(width);
  if (bad >= 0) return Py_BuildValue("(On)", Py_None, pos + bad * w);
  return Py_BuildValue("(On)", array.get(), pos + count * w);
}

// Integers of any type into int64: uint64 beyond int64 wraps, as NumPy's
// astype wraps it; a bound or the offsets' order then refuses it.
void to_int64(const unsigned char* in, std::size_t n, char type, std::int64_t* out) noexcept {
  if (type == 'Q') {
    codec::convert_run<std::uint64_t, std::int64_t>(in, n, kSwap, out);
  } else {
    codec::convert(in, n, type, kSwap, 'q', out);
  }
}

// Pieces of this many values are converted and then checked while they are
// in the first level of cache.
constexpr std::size_t kPiece = 2048;

// A block of `count` integers of `type` at `pos` into a new int64 array:
// declined when the data ends first, else `work(in, width, values, a, b)`
// reads and checks the values a..b of the block at `in` into `values` and
// answers the first that fails (-1: none).
template <class Work>
PyObject* read_int64(const Data& data, Py_ssize_t pos, Py_ssize_t count, char type, int threads,
                     Work work) {
  const std::size_t width = codec::type_size(type);
  PyObject* declined = nullptr;
  if (!fits(data, pos, count, width, declined)) return declined;
  void* out = nullptr;
  Ref array = new_array(count, 'q', out);
  if (!array) return nullptr;

  const auto* in = reinterpret_cast<const unsigned char*>(data.bytes().data()) + pos;
  auto* values = static_cast<std::int64_t*>(out);
  Py_ssize_t bad = -1;
  {
    Unlocked gil(data.readonly() && count >= parallel::tuning().release_count);
    bad = binary::first_failure(
        binary::split(count, width, threads), count, threads,
        [&](Py_ssize_t a, Py_ssize_t b) { return work(in, width, values, a, b); });
  }
  return answer(array, pos, count, width, bad);
}

}  // namespace

std::size_t binary::first_outside(const std::int64_t* v, std::size_t n,
                                  std::uint64_t bound) noexcept {
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) bad |= outside(v[i], bound);
  if ((bad >> 63) == 0) return n;
  std::size_t i = 0;
  while ((outside(v[i], bound) >> 63) == 0) ++i;
  return i;
}

PyObject* read_binary(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs_between("read_binary", nargs, 5, 6)) return nullptr;
  Data data;
  Py_ssize_t pos, count;
  char type, as_type;
  int threads = 1;
  if (!data.acquire(args[0]) || !to_position(args[1], "pos", data, pos) ||
      !to_count(args[2], "count", 0, count) ||
      !arguments::to_type_code(args[3], "type", kTypes, type) ||
      !arguments::to_type_code(args[4], "as_type", kTypes, as_type) ||
      (nargs == 6 && !to_threads(args[5], threads)))
    return nullptr;
  const Way how = way(type, as_type);
  if (how == Way::kNone) {
    PyErr_Format(PyExc_ValueError, "values of type '%c' cannot be read as type '%c'", type,
                 as_type);
    return nullptr;
  }
  const std::size_t width = codec::type_size(type), out_width = codec::type_size(as_type);
  PyObject* declined = nullptr;
  if (!fits(data, pos, count, width, declined)) return declined;
  void* out = nullptr;
  Ref array = new_array(count, as_type, out);
  if (!array) return nullptr;

  const auto* in = reinterpret_cast<const unsigned char*>(data.bytes().data()) + pos;
  const binary::Pieces pieces = binary::split(count, width, threads);
  Py_ssize_t bad = -1;
  {
    Unlocked gil(data.readonly() && count >= parallel::tuning().release_count);
    bad = binary::first_failure(pieces, count, threads, [&](Py_ssize_t a, Py_ssize_t b) {
      const auto n = static_cast<std::size_t>(b - a);
      const unsigned char* from = in + static_cast<std::size_t>(a) * width;
      void* to = static_cast<char*>(out) + static_cast<std::size_t>(a) * out_width;
      switch (how) {
        case Way::kExact:
          codec::convert(from, n, type, kSwap, as_type, to);
          return Py_ssize_t{-1};
        case Way::kRounded:
          codec::convert_to_double(from, n, type, kSwap, static_cast<double*>(to));
          return Py_ssize_t{-1};
        default: {
          const std::size_t k = convert_checked_any(from, n, type, as_type, to);
          return k < n ? a + static_cast<Py_ssize_t>(k) : Py_ssize_t{-1};
        }
      }
    });
  }
  return answer(array, pos, count, width, bad);
}

PyObject* read_binary_indices(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs_between("read_binary_indices", nargs, 5, 6)) return nullptr;
  Data data;
  Py_ssize_t pos, count, bound;
  char type;
  int threads = 1;
  if (!data.acquire(args[0]) || !to_position(args[1], "pos", data, pos) ||
      !to_count(args[2], "count", 0, count) ||
      !arguments::to_type_code(args[3], "type", kIntegers, type) ||
      !binary::to_bound(args[4], bound) || (nargs == 6 && !to_threads(args[5], threads)))
    return nullptr;
  auto work = [&](const unsigned char* in, std::size_t width, std::int64_t* values, Py_ssize_t a,
                  Py_ssize_t b) {
    for (Py_ssize_t p = a; p < b; p += kPiece) {
      const auto n = static_cast<std::size_t>(std::min<Py_ssize_t>(kPiece, b - p));
      to_int64(in + static_cast<std::size_t>(p) * width, n, type, values + p);
      if (bound < 0) continue;
      const std::size_t k = binary::first_outside(values + p, n, static_cast<std::uint64_t>(bound));
      if (k < n) return p + static_cast<Py_ssize_t>(k);
    }
    return Py_ssize_t{-1};
  };
  return read_int64(data, pos, count, type, threads, work);
}

PyObject* read_binary_offsets(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs_between("read_binary_offsets", nargs, 5, 6)) return nullptr;
  Data data;
  Py_ssize_t pos, count, size;
  char type;
  int threads = 1;
  if (!data.acquire(args[0]) || !to_position(args[1], "pos", data, pos) ||
      !to_count(args[2], "count", 0, count) ||
      !arguments::to_type_code(args[3], "type", kIntegers, type) ||
      !to_count(args[4], "size", 0, size) || (nargs == 6 && !to_threads(args[5], threads)))
    return nullptr;
  // No offsets have no first offset of 0. No values always fit the data
  // from `pos`, so this answer comes before the data's length is judged.
  if (count == 0) return Py_BuildValue("(On)", Py_None, pos);
  auto work = [&](const unsigned char* in, std::size_t width, std::int64_t* values, Py_ssize_t a,
                  Py_ssize_t b) {
    // The offset before a piece, from the data: the pieces share
    // nothing but what they read.
    std::int64_t before = 0;
    if (a > 0) to_int64(in + static_cast<std::size_t>(a - 1) * width, 1, type, &before);
    for (Py_ssize_t p = a; p < b; p += kPiece) {
      const auto n = static_cast<std::size_t>(std::min<Py_ssize_t>(kPiece, b - p));
      std::int64_t* v = values + p;
      to_int64(in + static_cast<std::size_t>(p) * width, n, type, v);
      if (p == 0 && v[0] != 0) return Py_ssize_t{0};
      bool down = v[0] < before;
      for (std::size_t i = 1; i < n; ++i) down |= v[i] < v[i - 1];
      if (down) {
        if (v[0] < before) return p;
        std::size_t i = 1;
        while (v[i] >= v[i - 1]) ++i;
        return p + static_cast<Py_ssize_t>(i);
      }
      before = v[n - 1];
    }
    return b == count && values[count - 1] != size ? count - 1 : Py_ssize_t{-1};
  };
  return read_int64(data, pos, count, type, threads, work);
}

}  // namespace veltrane::blocks
