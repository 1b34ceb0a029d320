// The headers of a binary DataArray: the integers that lead an array's
// bytes, and the checks of what they declare against each other, against
// the values the caller expects and against the bytes present, all made
// before anything is allocated by them. No Python here; the C++ tests call
// these checks directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::codec {

enum class Compressor { kNone, kZlib, kLz4, kLzma };

// The compressor's name as a reason says it: "zlib", "LZ4", "LZMA".
const char* name(Compressor c) noexcept;

// A header integer of 4 (UInt32) or 8 (UInt64) bytes at p, in the file's
// byte order.
inline std::uint64_t header_int(const unsigned char* p, bool wide, bool big_endian) noexcept {
  std::uint64_t v = 0;
  const int n = wide ? 8 : 4;
  for (int i = 0; i < n; ++i) {
    const int b = big_endian ? i : n - 1 - i;
    v = (v << 8) | p[b];
  }
  return v;
}

// The most bytes `compressed` bytes of a codec's blocks can unpack to,
// saturated at 2^64 - 1: a deflate stream at most 1032 to 1, a raw LZ4
// block 255 to 1, LZMA2 chunks at most 2 MiB each, each at least 6 bytes.
std::uint64_t most_made(Compressor c, std::uint64_t compressed) noexcept;

// What the caller expects of the bytes: values of `size` bytes, `count` of
// them, or -1 for as many as the header says.
struct Expected {
  std::size_t size;
  std::int64_t count;
};

// Where the bytes after a header lie: `left` of them at most, raw bytes or
// what the base64 text left can make.
struct Room {
  std::uint64_t left;
  bool base64;
};

// An uncompressed array's byte count n: empty when it holds values as
// expected and fits the room, else why not.
std::string check_plain(std::uint64_t n, Expected want, Room room);

// A compressed array's header, read and checked by read_blocks.
struct Blocks {
  std::uint64_t count = 0;        // of blocks
  std::uint64_t size = 0;         // the bytes a block unpacks to
  std::uint64_t last = 0;         // the bytes the last one unpacks to
  std::uint64_t total = 0;        // the bytes all unpack to
  std::vector<std::uint64_t> at;  // block k's compressed bytes are [at[k], at[k + 1])

  std::uint64_t packed(std::uint64_t k) const noexcept { return at[k + 1] - at[k]; }
  std::uint64_t unpacked(std::uint64_t k) const noexcept { return k + 1 == count ? last : size; }
  std::uint64_t packed_total() const noexcept { return at.back(); }
};

// Whether a header that lists `blocks` blocks, in integers of `int_size`
// bytes, can fit in the room: empty when it can.
std::string check_block_count(std::uint64_t blocks, std::size_t int_size, Room room);

// Reads the 3 + n integers of a compressed array's header at `ints` (n
// blocks, checked by check_block_count) into `out` and checks them against
// each other, the room left after the header and the codec: empty when the
// blocks can make the values expected. Throws std::bad_alloc.
std::string read_blocks(const unsigned char* ints, bool wide, bool big_endian, Compressor c,
                        Expected want, Room room, Blocks& out);

}  // namespace veltrane::codec
