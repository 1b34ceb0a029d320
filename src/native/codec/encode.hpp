// The payload of one DataArray of a VTK XML file, made a group of blocks at
// a time so that what it holds besides the values stays a few MiB whatever
// their size:
//
//   uncompressed  [N][values]                     one base64 stream, or raw
//   compressed    [nblocks][block size][last block size, 0 when full]
//                 [compressed size of each block][blocks]
//                                                 base64: the header a stream
//                                                 of its own, the blocks another
//
// Header integers are UInt32 or UInt64, values and header in this machine's
// byte order. The blocks of a group are compressed on up to `threads`
// threads, each into its own slot, and the slots joined in block order: the
// bytes are the same whatever the number of threads. No Python here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "header.hpp"

namespace veltrane::codec {

struct EncodeOptions {
  Compressor compressor = Compressor::kNone;
  int level = 5;
  bool base64 = false;
  bool header64 = false;                          // UInt64 header integers, else UInt32
  std::size_t block_size = std::size_t{1} << 15;  // a multiple of 8
  int threads = 1;
  // The values may change while they are encoded (another thread may write
  // to them): each group's are copied by stage(), where the caller holds
  // what keeps other writers out, before the threads read them.
  bool shared_input = true;
};

class ArrayEncoder {
 public:
  // `n` values of `in_type` at `data` (NumPy codes 'b' 'B' 'h' 'H' 'i' 'I'
  // 'q' 'Q' 'f' 'd'; 'B' for the bytes of String and Bit arrays) that go
  // out as `out_type`. The caller has checked that each value is one of
  // out_type exactly; `data` must stay alive until the encoder is done.
  ArrayEncoder(const EncodeOptions& options, const unsigned char* data, std::size_t n, char in_type,
               char out_type) noexcept;
  ~ArrayEncoder();
  ArrayEncoder(const ArrayEncoder&) = delete;
  ArrayEncoder& operator=(const ArrayEncoder&) = delete;

  // Why the encoder cannot go on, or nullptr. Set by the constructor for
  // bad settings or a library this build lacks, and by next() when memory
  // runs out.
  const char* error() const noexcept { return error_; }
  // Whether the failure was a lack of memory (else bad settings).
  bool out_of_memory() const noexcept { return out_of_memory_; }

  // The bytes the header of a compressed payload takes in the output, which
  // the caller leaves room for before the first piece; 0 when uncompressed,
  // whose header is part of the first piece.
  std::size_t header_room() const noexcept;

  // Plans the next group of blocks and, for shared input, copies its values
  // into the encoder's memory: with the GIL held. False at the end and on
  // failure (see error()). next() stages a group itself when not asked to.
  bool stage() noexcept;
  // Makes the staged piece of the output and says how many bytes it takes;
  // false at the end and on failure. Without the GIL: touches nothing but
  // the encoder's own memory (and the values, when they are not shared).
  bool next(std::size_t& size) noexcept;
  // Writes that piece: exactly `size` bytes at `out`, memory nothing else
  // uses meanwhile.
  void emit(char* out) noexcept;

  // After stage(): the most bytes the staged piece can take when it can be
  // made straight in the caller's memory by next_into(), which spares
  // emit()'s copy: raw compressed blocks on one thread, put one after
  // another as they come. 0 when it cannot.
  std::size_t in_place() const noexcept;
  // next(), the piece made at `out`, which holds in_place() bytes, and
  // nothing left for emit().
  bool next_into(char* out, std::size_t& size) noexcept;

  // After the last piece, the header of a compressed payload, header_room()
  // bytes to put in the room left for it; empty when uncompressed.
  std::string_view header() const noexcept { return {header_.data(), header_.size()}; }

 private:
  struct Group;
  bool plan_uncompressed() noexcept;
  bool plan_compressed() noexcept;
  bool next_uncompressed(std::size_t& size) noexcept;
  bool next_compressed(std::size_t& size, unsigned char* into) noexcept;
  bool start_compressors() noexcept;
  void emit_uncompressed(char* out) noexcept;
  void emit_compressed(char* out) noexcept;
  bool fail(const char* why, bool memory) noexcept;
  bool finish_header() noexcept;

  EncodeOptions opt_;
  const unsigned char* data_;
  char in_type_, out_type_;
  std::size_t in_size_ = 0, out_size_ = 0;
  std::size_t total_ = 0;    // bytes of the values as they go out
  std::size_t nblocks_ = 0;  // compressed: blocks in all
  std::size_t done_ = 0;     // output bytes of values (uncompressed) or blocks done so far
  bool started_ = false, ended_ = false, staged_ = false;
  const char* error_ = nullptr;
  bool out_of_memory_ = false;
  std::vector<std::uint64_t> sizes_;  // compressed size of each block
  std::vector<char> header_;
  std::unique_ptr<Group> group_;
};

}  // namespace veltrane::codec
