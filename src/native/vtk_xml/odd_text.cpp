// odd_text: where the text of an array, which the reader skips rather than
// feed to expat, first holds a byte that XML character data may not hold as
// it stands. The reader then feeds expat that text after all, and expat
// says whether and where the document is broken. ASCII and base64 text hold
// no such byte: one pass over them at about the speed of memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "args.hpp"
#include "decode.hpp"
#include "functions.hpp"
#include "unlocked.hpp"

namespace veltrane::xml {
namespace {

// '<' and '&'; '>', which ends "]]>"; control characters but tab, LF and
// CR; and 0x80 up, the bytes of UTF-8 characters, which only expat judges.
constexpr bool odd(unsigned char c) noexcept {
  return c < 0x20 ? c != '\t' && c != '\n' && c != '\r'
                  : c >= 0x80 || c == '<' || c == '&' || c == '>';
}

using Bytes32 = unsigned char __attribute__((vector_size(32)));
using Mask32 = signed char __attribute__((vector_size(32)));  // what a test gives

// A clone for AVX2 where the processor has it: the test is a dozen vector
// operations a block, half as many blocks as with 16-byte registers.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target_clones("avx2", "default")))
#endif
std::size_t first_odd(const unsigned char* data, std::size_t pos, std::size_t stop) noexcept {
  while (stop - pos >= 2 * sizeof(Bytes32)) {
    Mask32 found = {};
    for (std::size_t half = 0; half < 2; ++half) {
      Bytes32 v;
      std::memcpy(&v, data + pos + half * sizeof(Bytes32), sizeof v);
      // Bytes below 0x20 as they are, the rest as 0x20: the blanks in one go.
      const Bytes32 low = v < 0x20 ? v : 0x20;
      const Mask32 plain = (low == 0x20) | (low == '\n') | (low == '\t') | (low == '\r');
      found |= ~plain | ((v | 2) == '>') | (v == '&') | (v >= 0x80);  // '<' | 2 is '>'
    }
    std::uint64_t words[sizeof(Bytes32) / 8];
    std::memcpy(words, &found, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
    pos += 2 * sizeof(Bytes32);
  }
  for (; pos < stop; ++pos)
    if (odd(data[pos])) return pos;
  return stop;
}

}  // namespace

PyObject* odd_text(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("odd_text", nargs, 3, 3)) return nullptr;
  Bytes data;
  if (!data.acquire(args[0])) return nullptr;
  std::size_t pos = 0, stop = 0;
  if (!to_offset(args[1], "pos", 0, data.size(), pos) ||
      !to_offset(args[2], "stop", pos, data.size(), stop))
    return nullptr;
  std::size_t at = 0;
  {
    Unlocked gil(data.readonly() && stop - pos >= codec::tuning().release_bytes);
    at = first_odd(data.data(), pos, stop);
  }
  return PyLong_FromSize_t(at);
}

}  // namespace veltrane::xml
