// The header checks; see header.hpp. Every message says what the header
// declares and what it is held against, with the numbers.
#include "header.hpp"

#include <limits>

namespace veltrane::codec {
namespace {

// The cap that saturated_mul and most_made return on overflow, and the figure the overflow
// messages quote.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string str(std::uint64_t v) { return std::to_string(v); }

// On overflow this returns kMax instead of a wrapped product, so a bound made from it can only be
// too large. For example, 2^60 compressed bytes times 1032 overflows, gives kMax, and no total is
// rejected because of the wrap.
std::uint64_t saturated_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}

// The wording depends on whether room.left counts raw bytes or what the remaining base64 text can
// decode to.
std::string left_text(Room room) {
  return room.base64 ? "the base64 text left holds at most " + str(room.left)
                     : str(room.left) + " are left";
}

// The byte count against the values expected: empty when it holds them.
std::string check_values(std::uint64_t bytes, Expected want) {
  // want.size divides below, so it must not be 0.
  const std::uint64_t size = want.size;
  if (bytes % size != 0)
    return "the header declares " + str(bytes) + " bytes, not a whole number of " + str(size) +
           "-byte values";
  // A count of -1 skips this test. For example, 24 bytes of 8-byte values against a count of 4
  // gives "3 values where 4 belong".
  if (want.count >= 0 && bytes / size != static_cast<std::uint64_t>(want.count))
    return "the header declares " + str(bytes / size) + " values where " + str(want.count) +
           " belong";
  return {};
}

}  // namespace

const char* name(Compressor c) noexcept {
  switch (c) {
    case Compressor::kZlib:
      return "zlib";
    case Compressor::kLz4:
      return "LZ4";
    case Compressor::kLzma:
      return "LZMA";
    default:
      return "uncompressed";
  }
}

std::uint64_t most_made(Compressor c, std::uint64_t compressed) noexcept {
  switch (c) {
    case Compressor::kZlib:
      // Two bits a 258-byte match: 1032 bytes a byte.
      return saturated_mul(compressed, 1032);
    case Compressor::kLz4:
      // A match grows by 255 bytes for each byte of its length.
      return saturated_mul(compressed, 255);
    case Compressor::kLzma:
      // An LZMA2 chunk: a control byte, two sizes, at least one byte of
      // data, and at most 2 MiB out.
      return saturated_mul(compressed, ((std::uint64_t{1} << 21) + 5) / 6);
    default:
      return compressed;
  }
}

std::string check_plain(std::uint64_t n, Expected want, Room room) {
  std::string why = check_values(n, want);
  // The room is checked only once the values check passes, so each message names a single problem.
  if (why.empty() && n > room.left)
    why = "the header declares " + str(n) + " bytes, " + left_text(room);
  return why;
}

std::string check_block_count(std::uint64_t blocks, std::size_t int_size, Room room) {
  // Dividing room.left avoids overflowing blocks * int_size. For example, 100 bytes left with
  // 8-byte integers allows at most 12 blocks.
  if (blocks <= room.left / int_size) return {};
  return "the header lists " + str(blocks) + " blocks, more than " +
         (room.base64 ? "the base64 text left can hold" : "the bytes left can hold");
}

std::string read_blocks(const unsigned char* ints, bool wide, bool big_endian, Compressor c,
                        Expected want, Room room, Blocks& out) {
  const std::size_t step = wide ? 8 : 4;
  auto at = [&](std::size_t i) { return header_int(ints + i * step, wide, big_endian); };
  out.count = at(0);
  out.size = at(1);
  const std::uint64_t last = at(2);
  // A count of 0 is allowed with any size; only non-empty lists of 0-byte blocks are refused.
  if (out.count != 0 && out.size == 0) return "the header declares blocks of 0 bytes";
  if (last > out.size)
    return "the header's last block holds " + str(last) + " bytes, more than its block size " +
           str(out.size);
  // A stored last of 0 stands for a full block.
  out.last = last == 0 ? out.size : last;

  // Prefix sums with at[0] = 0, so count + 1 entries. This allocation is where std::bad_alloc can
  // come from.
  out.at.assign(static_cast<std::size_t>(out.count) + 1, 0);
  std::uint64_t sum = 0;
  bool wrapped = false;
  for (std::uint64_t k = 0; k < out.count; ++k) {
    // Once an addition wraps, wrapped stays set even if later sums look small.
    wrapped |= __builtin_add_overflow(sum, at(3 + static_cast<std::size_t>(k)), &sum);
    out.at[static_cast<std::size_t>(k) + 1] = sum;
  }
  if (wrapped || sum > room.left)
    return "block sizes add up to " + (wrapped ? "more than " + str(kMax) : str(sum)) + " bytes, " +
           left_text(room);

  // total = (count - 1) * size + last. For example, 3 blocks of 32768 with a last of 100 gives
  // 65636; a count of 0 leaves total at 0.
  std::uint64_t total = 0;
  if (out.count != 0 && (__builtin_mul_overflow(out.count - 1, out.size, &total) ||
                         __builtin_add_overflow(total, out.last, &total)))
    return "the header asks for more than " + str(kMax) + " bytes";
  out.total = total;
  std::string why = check_values(total, want);
  if (!why.empty()) return why;
  // Refuses a header that declares more output than `sum` compressed bytes could produce, before
  // any output buffer is sized from it.
  if (total > most_made(c, sum))
    return "the header asks for " + str(total) + " bytes, more than " + str(sum) + " bytes of " +
           name(c) + " data can hold";
  return {};
}

}  // namespace veltrane::codec
