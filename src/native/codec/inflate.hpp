// The codecs' libraries behind one face: a block of a compressed array
// unpacked into exactly the bytes its header declares, by libdeflate (zlib
// streams), liblz4 (raw LZ4 blocks) or liblzma (.xz streams), and the
// uncompressed size an .xz stream's index gives. A library this build was
// made without is missing(), never a failure to build. No Python here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header.hpp"

namespace veltrane::codec {

// Whether this build can unpack blocks of the compressor.
bool available(Compressor c) noexcept;

// Why it cannot, as a decline says it: "this build has no LZ4 decoder
// (liblz4 was not found when it was built)".
const char* missing(Compressor c) noexcept;

// How unpacking a block went. `made` counts the bytes it unpacked to when
// that is known (kShort).
struct Unpacked {
  enum Kind {
    kOk,
    kShort,    // the data ends before the block's size is reached
    kLong,     // the data holds more than the block's size
    kBad,      // not data of the codec, or damaged
    kFormat,   // .xz: not an .xz stream at all
    kLimit,    // .xz: needs more memory than kXzMemory to unpack
    kOptions,  // .xz: options this liblzma does not know
    kNoMemory  // an allocation failed
  } kind;
  std::uint64_t made = 0;
};

// The memory an .xz stream may ask for to be unpacked (its dictionary,
// mostly): the largest preset asks for 65 MiB.
inline constexpr std::uint64_t kXzMemory = std::uint64_t{256} << 20;

// A worker's decompressor: made once, used for each block the worker
// unpacks, one at a time. Not copyable; moves leave the source empty.
class Inflater {
 public:
  explicit Inflater(Compressor c) noexcept : codec_(c) {}
  Inflater(Inflater&& o) noexcept;
  Inflater& operator=(Inflater&&) = delete;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  // Unpacks the n bytes at `in`, one block, into exactly `size` bytes at
  // `out`; no byte past out + size is written.
  Unpacked unpack(const unsigned char* in, std::size_t n, unsigned char* out,
                  std::size_t size) noexcept;

 private:
  Compressor codec_;
  void* state_ = nullptr;  // the library's decompressor, made on first use
};

// The bytes the .xz streams in [in, in + n) unpack to, by their indexes,
// into `size`: true, or false when the bytes end in no readable index
// (which unpacking would find too).
bool xz_size(const unsigned char* in, std::size_t n, std::uint64_t& size) noexcept;

}  // namespace veltrane::codec
