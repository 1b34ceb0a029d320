// The DataArray payload encoder; see encode.hpp. Memory it holds: one slot
// per block of a group (the codec's bound of a block each), a block of
// input per thread, and the piece it hands out; a group is some 4 MiB of
// values. Every allocation is checked: a failure is out_of_memory(), never
// an exception.
#include "encode.hpp"

#if VELTRANE_HAVE_SIMDUTF
#include <simdutf.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "base64.hpp"
#include "convert.hpp"
#include "deflate.hpp"
#include "pool.hpp"

namespace veltrane::codec {
namespace {

template <class F>
void with_type(char type, F&& f) noexcept {
  switch (type) {
    case 'b':
      f(std::int8_t{});
      break;
    case 'B':
      f(std::uint8_t{});
      break;
    case 'h':
      f(std::int16_t{});
      break;
    case 'H':
      f(std::uint16_t{});
      break;
    case 'i':
      f(std::int32_t{});
      break;
    case 'I':
      f(std::uint32_t{});
      break;
    case 'q':
      f(std::int64_t{});
      break;
    case 'Q':
      f(std::uint64_t{});
      break;
    case 'f':
      f(float{});
      break;
    default:
      f(double{});
      break;
  }
}

// n values of in_type at `in` into `out` as out_type, each a plain cast:
// the caller has made sure that each value is one of out_type.
void cast(const unsigned char* in, std::size_t n, char in_type, char out_type,
          unsigned char* out) noexcept {
  with_type(in_type, [&](auto in_tag) {
    using In = decltype(in_tag);
    with_type(out_type, [&](auto out_tag) {
      using Out = decltype(out_tag);
      for (std::size_t i = 0; i < n; ++i) {
        In v;
        std::memcpy(&v, in + i * sizeof(In), sizeof(In));
        const Out w = static_cast<Out>(v);
        std::memcpy(out + i * sizeof(Out), &w, sizeof(Out));
      }
    });
  });
}

// A buffer that grows, never throws: false when memory runs out.
class Buffer {
 public:
  bool reserve(std::size_t n) noexcept {
    if (n <= cap_) return true;
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[n]);
    if (!bigger) return false;
    p_ = std::move(bigger);
    cap_ = n;
    return true;
  }
  char* data() noexcept { return p_.get(); }

 private:
  std::unique_ptr<char[]> p_;
  std::size_t cap_ = 0;
};

// One base64 stream made of pieces: the bytes that do not make a whole
// group of three wait for the next piece.
class Base64Stream {
 public:
  // The most characters that n more bytes can add, padding included.
  std::size_t room(std::size_t n) const noexcept { return (kept_ + n + 2) / 3 * 4; }
  char* feed(const unsigned char* p, std::size_t n, char* out) noexcept {
#if VELTRANE_HAVE_SIMDUTF
    if (kept_ != 0) {
      while (kept_ < 3 && n != 0) {
        carry_[kept_++] = *p++;
        --n;
      }
      if (kept_ < 3) return out;
      out += simdutf::binary_to_base64(reinterpret_cast<const char*>(carry_), 3, out);
      kept_ = 0;
    }
    const std::size_t whole = n / 3 * 3;
    out += simdutf::binary_to_base64(reinterpret_cast<const char*>(p), whole, out);
    kept_ = n - whole;
    std::memcpy(carry_, p + whole, kept_);
#endif
    return out;
  }
  // The bytes left, padded with '='.
  char* finish(char* out) noexcept {
#if VELTRANE_HAVE_SIMDUTF
    out += simdutf::binary_to_base64(reinterpret_cast<const char*>(carry_), kept_, out);
#endif
    kept_ = 0;
    return out;
  }

 private:
  unsigned char carry_[3] = {};
  std::size_t kept_ = 0;
};

// Blocks in a group: some 4 MiB of values, more with more threads so that
// each has several blocks to take.
std::size_t group_blocks(int threads) noexcept {
  return std::max<std::size_t>(128, 32 * static_cast<std::size_t>(std::max(threads, 1)));
}

}  // namespace

struct ArrayEncoder::Group {
  std::vector<Deflater> compressors;  // one per worker
  std::vector<Buffer> inputs;         // a block of input per worker
  Buffer slots;                       // one slot of `slot` bytes per block
  std::size_t slot = 0;
  std::size_t blocks = 0;  // per group
  Buffer out;              // the piece handed out
  Base64Stream stream;
};

ArrayEncoder::ArrayEncoder(const EncodeOptions& options, const unsigned char* data, std::size_t n,
                           char in_type, char out_type) noexcept
    : opt_(options), data_(data), n_(n), in_type_(in_type), out_type_(out_type) {
  in_size_ = type_size(in_type);
  out_size_ = type_size(out_type);
  if (in_size_ == 0 || out_size_ == 0) {
    fail("unknown value type", false);
    return;
  }
  if (opt_.block_size == 0 || opt_.block_size % 8 != 0) {
    fail("the block size must be a multiple of 8 bytes", false);
    return;
  }
  if (n > SIZE_MAX / 8) {
    fail("too many values", false);
    return;
  }
  if (!can_compress(opt_.compressor)) {
    fail(cannot_compress(opt_.compressor), false);
    return;
  }
  if (opt_.base64 && !base64::available()) {
    fail("this build has no base64 encoder (simdutf was not found when it was built)", false);
    return;
  }
  total_ = n * out_size_;
  if (opt_.compressor != Compressor::kNone) {
    nblocks_ = (total_ + opt_.block_size - 1) / opt_.block_size;
    if (!opt_.header64 && (nblocks_ > UINT32_MAX || opt_.block_size > UINT32_MAX)) {
      fail("too many blocks for UInt32 headers", false);
      return;
    }
  } else if (!opt_.header64 && total_ > UINT32_MAX) {
    fail("more than 4 GiB of values for a UInt32 header", false);
    return;
  }
  std::unique_ptr<Group> g(new (std::nothrow) Group);
  if (!g) {
    fail("out of memory", true);
    return;
  }
  group_ = std::move(g);
}

ArrayEncoder::~ArrayEncoder() = default;

bool ArrayEncoder::fail(const char* why, bool memory) noexcept {
  error_ = why;
  out_of_memory_ = memory;
  return false;
}

std::size_t ArrayEncoder::header_room() const noexcept {
  if (opt_.compressor == Compressor::kNone) return 0;
  const std::size_t bytes = (3 + nblocks_) * (opt_.header64 ? 8 : 4);
  return opt_.base64 ? (bytes + 2) / 3 * 4 : bytes;
}

bool ArrayEncoder::next(std::string_view& piece) noexcept {
  if (error_ != nullptr || ended_) return false;
  return opt_.compressor == Compressor::kNone ? next_uncompressed(piece) : next_compressed(piece);
}

namespace {

// Header integers in this machine's byte order.
void put_int(std::uint64_t v, bool wide, char* out) noexcept {
  if (wide) {
    std::memcpy(out, &v, 8);
  } else {
    const auto narrow = static_cast<std::uint32_t>(v);
    std::memcpy(out, &narrow, 4);
  }
}

}  // namespace

bool ArrayEncoder::next_uncompressed(std::string_view& piece) noexcept {
  Group& g = *group_;
  const std::size_t hsize = opt_.header64 ? 8 : 4;
  const bool same = in_type_ == out_type_;
  if (!opt_.base64 && same) {
    // Raw and as they are: the header, then the values themselves.
    if (!started_) {
      started_ = true;
      if (!g.out.reserve(hsize)) return fail("out of memory", true);
      put_int(total_, opt_.header64, g.out.data());
      piece = {g.out.data(), hsize};
      return true;
    }
    ended_ = true;
    if (total_ == 0) return false;
    piece = {reinterpret_cast<const char*>(data_), total_};
    return true;
  }
  const std::size_t chunk = group_blocks(opt_.threads) * opt_.block_size;
  const std::size_t take = std::min(chunk, total_ - done_);
  const std::size_t head = started_ ? 0 : hsize;
  const std::size_t need = opt_.base64 ? g.stream.room(head + take) : head + take;
  if (!g.out.reserve(need) || (!same && opt_.base64 && !g.slots.reserve(chunk)))
    return fail("out of memory", true);
  char* out = g.out.data();
  char* at = out;
  if (!started_) {
    started_ = true;
    char h[8];
    put_int(total_, opt_.header64, h);
    at = opt_.base64 ? g.stream.feed(reinterpret_cast<unsigned char*>(h), hsize, at)
                     : std::copy_n(h, hsize, at);
  }
  const unsigned char* values = data_ + done_ / out_size_ * in_size_;
  if (!same) {
    auto* conv = reinterpret_cast<unsigned char*>(opt_.base64 ? g.slots.data() : at);
    cast(values, take / out_size_, in_type_, out_type_, conv);
    values = conv;
  }
  if (opt_.base64) {
    at = g.stream.feed(values, take, at);
  } else if (same) {
    at = std::copy_n(reinterpret_cast<const char*>(values), take, at);
  } else {
    at += take;
  }
  done_ += take;
  if (done_ == total_) {
    ended_ = true;
    if (opt_.base64) at = g.stream.finish(at);
  }
  piece = {out, static_cast<std::size_t>(at - out)};
  return true;
}

bool ArrayEncoder::next_compressed(std::string_view& piece) noexcept {
  Group& g = *group_;
  const std::size_t bs = opt_.block_size;
  if (!started_) {
    started_ = true;
    // No more workers than blocks: a small array makes one compressor.
    const auto most = std::min<std::size_t>(
        static_cast<std::size_t>(std::clamp(opt_.threads, 1, threads::kMaxThreads)), nblocks_);
    const int workers = static_cast<int>(std::max<std::size_t>(most, 1));
    try {
      sizes_.assign(nblocks_, 0);
      for (int t = 0; t < workers; ++t) g.compressors.emplace_back(opt_.compressor, opt_.level);
      g.inputs.resize(static_cast<std::size_t>(workers));
    } catch (...) {
      return fail("out of memory", true);
    }
    for (const Deflater& c : g.compressors)
      if (!c.ok()) return fail("out of memory", true);
    g.slot = g.compressors[0].bound(bs);
    g.blocks = std::min(group_blocks(opt_.threads), std::max<std::size_t>(nblocks_, 1));
    if (!g.slots.reserve(g.slot * g.blocks)) return fail("out of memory", true);
    for (Buffer& b : g.inputs)
      if (!b.reserve(bs)) return fail("out of memory", true);
  }
  if (done_ == nblocks_) {
    ended_ = true;
    return nblocks_ == 0 ? finish_header() && false : false;
  }
  const std::size_t first = done_;
  const std::size_t count = std::min(g.blocks, nblocks_ - first);
  const bool same = in_type_ == out_type_;
  const bool copy = !same || opt_.shared_input;
  const std::size_t per_block = bs / out_size_;  // values
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto workers = std::min(g.compressors.size(), count);
  threads::run(workers, static_cast<int>(workers), [&](std::size_t t) {
    Deflater& c = g.compressors[t];
    auto* input = reinterpret_cast<unsigned char*>(g.inputs[t].data());
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      const std::size_t k = first + i;
      const std::size_t bytes = std::min(bs, total_ - k * bs);
      const unsigned char* src = data_ + k * per_block * in_size_;
      if (copy) {
        if (same) {
          std::memcpy(input, src, bytes);
        } else {
          cast(src, bytes / out_size_, in_type_, out_type_, input);
        }
        src = input;
      }
      auto* slot = reinterpret_cast<unsigned char*>(g.slots.data()) + i * g.slot;
      sizes_[k] = c.compress(src, bytes, slot, g.slot);
      if (sizes_[k] == 0) failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load()) return fail("out of memory", true);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) bytes += sizes_[first + i];
  if (!g.out.reserve(opt_.base64 ? g.stream.room(bytes) : std::max<std::size_t>(bytes, 1)))
    return fail("out of memory", true);
  char* at = g.out.data();
  for (std::size_t i = 0; i < count; ++i) {
    const auto* slot = reinterpret_cast<const unsigned char*>(g.slots.data()) + i * g.slot;
    const std::size_t n = sizes_[first + i];
    at = opt_.base64 ? g.stream.feed(slot, n, at)
                     : std::copy_n(reinterpret_cast<const char*>(slot), n, at);
  }
  done_ += count;
  if (done_ == nblocks_) {
    if (opt_.base64) at = g.stream.finish(at);
    if (!finish_header()) return false;
  }
  piece = {g.out.data(), static_cast<std::size_t>(at - g.out.data())};
  return true;
}

bool ArrayEncoder::finish_header() noexcept {
  const bool wide = opt_.header64;
  const std::size_t w = wide ? 8 : 4;
  std::vector<char> raw;
  try {
    raw.resize((3 + nblocks_) * w);
    put_int(nblocks_, wide, raw.data());
    put_int(opt_.block_size, wide, raw.data() + w);
    put_int(total_ % opt_.block_size, wide, raw.data() + 2 * w);
    for (std::size_t k = 0; k < nblocks_; ++k) put_int(sizes_[k], wide, raw.data() + (3 + k) * w);
    if (!opt_.base64) {
      header_ = std::move(raw);
      return true;
    }
    header_.resize((raw.size() + 2) / 3 * 4);
  } catch (...) {
    return fail("out of memory", true);
  }
#if VELTRANE_HAVE_SIMDUTF
  simdutf::binary_to_base64(raw.data(), raw.size(), header_.data());
#endif
  return true;
}

}  // namespace veltrane::codec
