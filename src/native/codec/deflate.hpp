// The other way from inflate.hpp: a block at a time into the compressed
// form the XML format stores, a zlib stream by libdeflate, a raw LZ4 block
// by liblz4, an .xz stream by liblzma. Each deflater holds its library's
// state and serves one thread. A library this build was made without is
// cannot_compress(), never a failure to build. No Python here.
#pragma once

#include <cstddef>
#include <memory>

#include "header.hpp"

namespace veltrane::codec {

// Whether this build can make blocks of the compressor (kNone: always).
bool can_compress(Compressor c) noexcept;

// Why it cannot: "this build has no LZ4 encoder (liblz4 was not found when
// it was built)".
const char* cannot_compress(Compressor c) noexcept;

class Deflater {
 public:
  // `level` 1 to 9, as the VTK library's compressors take it: the zlib
  // level, the LZ4 acceleration 10 - level, the xz preset.
  Deflater(Compressor codec, int level) noexcept;
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  Deflater(Deflater&&) noexcept;
  Deflater& operator=(Deflater&&) noexcept;

  // False when the library state could not be made (no memory), or the
  // build has no such library.
  bool ok() const noexcept;
  // The most bytes a block of n bytes (n <= block sizes in use) can take.
  std::size_t bound(std::size_t n) const noexcept;
  // Compresses in[0..n) into out[0..cap), cap >= bound(n). The compressed
  // size, or 0 when the library failed (no memory).
  std::size_t compress(const unsigned char* in, std::size_t n, unsigned char* out,
                       std::size_t cap) noexcept;

 private:
  struct State;
  Compressor codec_;
  int level_;
  std::unique_ptr<State> state_;
};

}  // namespace veltrane::codec
