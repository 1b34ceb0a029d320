// The decode of one binary DataArray, header to values: what the module's
// decode_binary does, with no Python. plan() reads and checks the header
// and says how many values the array gets; the caller allocates the array;
// run() fills it, block by block or piece by piece on up to `threads`
// threads, each straight into its slice. Every failure is a decline (where,
// why) but for a failed allocation; the first in the file's order wins,
// whatever the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base64.hpp"
#include "header.hpp"

namespace veltrane::codec {

// What is asked: the payload at data[pos..stop) (see decode_binary).
struct Request {
  const unsigned char* data = nullptr;  // the whole buffer
  std::size_t pos = 0;
  std::size_t stop = 0;
  char type = 'B';      // the file's values, by NumPy's character code
  char out_type = 'B';  // the array's: the same or an exact widening (converts_exactly)
  std::int64_t count = -1;
  bool base64 = false;
  bool wide = false;  // UInt64 header integers
  bool big_endian = false;
  Compressor compressor = Compressor::kNone;
};

// Sizes from which the decode changes its ways; the module's _tune() lowers
// them so that small arrays in the tests take every path.
struct Tuning {
  std::size_t release_bytes;  // array bytes from which the GIL is let go
  std::size_t thread_bytes;   // array bytes from which threads are taken
  std::size_t task_bytes;     // file bytes of an uncompressed array a task takes
};
Tuning tuning() noexcept;
void set_tuning(const Tuning& t) noexcept;

class Decoder {
 public:
  enum class Status { kOk, kDeclined, kNoMemory };

  // The request's types must be known codes that convert() takes.
  explicit Decoder(const Request& r) noexcept;

  // Reads and checks the header, and for LZMA each block's index: kOk when
  // the array of values() values can be made.
  Status plan() noexcept;
  // Whether plan() reads the whole payload (LZMA in base64), and so is
  // worth letting go of the GIL for.
  bool plan_reads_payload() const noexcept;
  std::uint64_t values() const noexcept { return values_; }

  // Fills `out`, room for values() values of the out type.
  Status run(void* out, int threads) noexcept;

  // After kOk: just past the payload. After kDeclined: where and why.
  std::size_t end() const noexcept { return end_; }
  std::size_t where() const noexcept { return where_; }
  const std::string& reason() const noexcept { return reason_; }

  struct Failure;  // a task's failure, told in reason() after the pass
  struct Worker;   // a thread's decompressor and scratch

 private:
  Status decline(std::size_t where, std::string why);
  Status plan_header();
  bool read_head(std::uint64_t bytes, std::vector<unsigned char>& head);
  // Where the payload's stream starts after the header just read, and the
  // bytes of the stream before the payload's first.
  const char* stream_start(std::uint64_t& skip) const noexcept;
  Room room_after_head() const noexcept;
  void place_payload();
  Status check_xz_indexes();
  // One pass over the blocks or pieces; `first` gets the first failure in
  // the file's order, if any. Throws std::bad_alloc before any task runs.
  void run_pass(unsigned char* out, int threads, Failure& first);
  void convert_whole(unsigned char* out, int threads) const noexcept;
  Status report(const Failure& f);
  std::size_t offset(const char* p) const noexcept {
    return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(p) - req_.data);
  }

  // Payload bytes [a, a + n) whole: a pointer into the data, or decoded
  // into `scratch`; nullptr with `failure` set when the base64 is bad.
  const unsigned char* fetch(std::uint64_t a, std::uint64_t n, unsigned char* scratch,
                             Failure& failure) const noexcept;
  // Payload bytes [a, a + n) of the base64 stream decoded straight into
  // dst; false with `failure` set when the base64 is bad.
  bool decode_into(std::uint64_t a, std::uint64_t n, unsigned char* dst, Failure& f) const noexcept;
  // A failure of quanta [qa, qb) said where the same whatever the pieces.
  void fail_base64(std::uint64_t qa, std::uint64_t qb, Failure& f) const noexcept;
  // Where block k (or payload byte a) starts in the data.
  std::size_t where_byte(std::uint64_t a) const noexcept;

  bool piece(std::uint64_t t, unsigned char* out, Worker& w, Failure& f) const noexcept;
  bool block(std::uint64_t k, unsigned char* out, Worker& w, Failure& f) const noexcept;

  Request req_;
  std::size_t in_size_ = 0;
  std::size_t out_size_ = 0;
  bool swap_ = false;

  // The header as read: its bytes, its end, and for base64 its quanta and
  // whether the data goes on in the header's stream.
  std::uint64_t head_bytes_ = 0;
  std::size_t head_end_ = 0;
  std::uint64_t head_quanta_ = 0;
  bool joined_ = false;

  // The payload: `bytes_` bytes, raw at data + raw_at_ or the base64
  // stream `text_`, whose byte skip_ is the payload's first.
  std::uint64_t bytes_ = 0;
  std::size_t raw_at_ = 0;
  base64::Stream text_;
  std::uint64_t skip_ = 0;

  bool compressed_ = false;
  Blocks blocks_;
  std::uint64_t per_task_ = 1;  // values of an uncompressed array a task takes
  enum class Convert { kNone, kPerBlock, kWhole } convert_ = Convert::kNone;

  std::uint64_t values_ = 0;
  std::size_t end_ = 0;
  std::size_t where_ = 0;
  std::string reason_;
};

}  // namespace veltrane::codec
