// The DataArray payload encoder; see encode.hpp. Memory it holds: one slot
// per block of a group (the codec's bound of a block each) and a block of
// input per thread; a group is some 4 MiB of values. The pieces go
// straight into the caller's memory. Every allocation is checked: a
// failure is out_of_memory(), never an exception.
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
#include "inflate.hpp"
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
        const Out w =
            static_cast<Out>(v);  // NOLINT(bugprone-signed-char-misuse): Int8 keeps its sign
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
  // The characters that n more bytes add: whole groups of three, and the
  // padded rest when they are the last.
  std::size_t size(std::size_t n, bool last) const noexcept {
    return last ? (kept_ + n + 2) / 3 * 4 : (kept_ + n) / 3 * 4;
  }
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
  std::vector<Buffer> inputs;         // a block cast, per worker
  Buffer slots;                       // one slot of `slot` bytes per block; a cast's scratch
  std::size_t slot = 0;
  std::size_t blocks = 0;  // per group
  Base64Stream stream;
  // The group stage() planned, next() sized and emit() writes: compressed,
  // `count` blocks from `first`; uncompressed, `head` header bytes and
  // `take` of values. Its values: `in_bytes` from byte `in_first` of the
  // input, read at `src` (a copy in `staged` when they may change).
  std::size_t first = 0, count = 0, head = 0, take = 0;
  std::size_t in_first = 0, in_bytes = 0;
  const unsigned char* src = nullptr;
  Buffer staged;
};

ArrayEncoder::ArrayEncoder(const EncodeOptions& options, const unsigned char* data, std::size_t n,
                           char in_type, char out_type) noexcept
    : opt_(options), data_(data), in_type_(in_type), out_type_(out_type) {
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
  if (!available(opt_.compressor)) {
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

bool ArrayEncoder::stage() noexcept {
  if (error_ != nullptr || ended_) return false;
  const bool more = opt_.compressor == Compressor::kNone ? plan_uncompressed() : plan_compressed();
  if (!more) {
    ended_ = true;
    return false;
  }
  Group& g = *group_;
  if (opt_.shared_input) {
    // Copied while the caller keeps writers out (the GIL): what the threads
    // then read, nothing changes.
    if (!g.staged.reserve(std::max<std::size_t>(g.in_bytes, 1))) return fail("out of memory", true);
    std::memcpy(g.staged.data(), data_ + g.in_first, g.in_bytes);
    g.src = reinterpret_cast<const unsigned char*>(g.staged.data());
  } else {
    g.src = data_ + g.in_first;
  }
  staged_ = true;
  return true;
}

bool ArrayEncoder::next(std::size_t& size) noexcept {
  if (!staged_ && !stage()) return false;
  staged_ = false;
  return opt_.compressor == Compressor::kNone ? next_uncompressed(size)
                                              : next_compressed(size, nullptr);
}

std::size_t ArrayEncoder::in_place() const noexcept {
  if (!staged_ || opt_.compressor == Compressor::kNone || opt_.base64) return 0;
  const Group& g = *group_;
  return g.compressors.size() == 1 ? g.count * g.slot : 0;
}

bool ArrayEncoder::next_into(char* out, std::size_t& size) noexcept {
  staged_ = false;
  return next_compressed(size, reinterpret_cast<unsigned char*>(out));
}

void ArrayEncoder::emit(char* out) noexcept {
  if (opt_.compressor == Compressor::kNone) {
    emit_uncompressed(out);
  } else {
    emit_compressed(out);
  }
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

// Uncompressed: one stream [N][values], a group's worth of values a piece.
bool ArrayEncoder::plan_uncompressed() noexcept {
  if (started_ && done_ == total_) return false;
  Group& g = *group_;
  const std::size_t chunk = group_blocks(opt_.threads) * opt_.block_size;
  g.take = std::min(chunk, total_ - done_);
  g.head = started_ ? 0 : (opt_.header64 ? 8 : 4);
  started_ = true;
  g.in_first = done_ / out_size_ * in_size_;
  g.in_bytes = g.take / out_size_ * in_size_;
  if (in_type_ != out_type_ && opt_.base64 && !g.slots.reserve(chunk))
    return fail("out of memory", true);
  return true;
}

bool ArrayEncoder::next_uncompressed(std::size_t& size) noexcept {
  Group& g = *group_;
  const bool last = done_ + g.take == total_;
  size = opt_.base64 ? g.stream.size(g.head + g.take, last) : g.head + g.take;
  return true;
}

void ArrayEncoder::emit_uncompressed(char* out) noexcept {
  Group& g = *group_;
  char* at = out;
  if (g.head != 0) {
    char h[8];
    put_int(total_, opt_.header64, h);
    at = opt_.base64 ? g.stream.feed(reinterpret_cast<unsigned char*>(h), g.head, at)
                     : std::copy_n(h, g.head, at);
  }
  const unsigned char* values = g.src;
  if (in_type_ != out_type_) {
    // Cast straight into the output, or into a scratch that base64 reads.
    auto* to = reinterpret_cast<unsigned char*>(opt_.base64 ? g.slots.data() : at);
    cast(values, g.take / out_size_, in_type_, out_type_, to);
    values = to;
  }
  if (opt_.base64) {
    at = g.stream.feed(values, g.take, at);
  } else if (in_type_ == out_type_) {
    at = std::copy_n(reinterpret_cast<const char*>(values), g.take, at);
  }
  done_ += g.take;
  if (done_ == total_ && opt_.base64) g.stream.finish(at);
}

// Compressed: the blocks of a group compressed on threads into slots of
// their own, then joined in order (base64: one stream over all groups).
bool ArrayEncoder::plan_compressed() noexcept {
  Group& g = *group_;
  const std::size_t bs = opt_.block_size;
  if (!started_) {
    started_ = true;
    if (!start_compressors()) return false;
  }
  if (done_ == nblocks_) {
    if (nblocks_ == 0) finish_header();
    return false;
  }
  g.first = done_;
  g.count = std::min(g.blocks, nblocks_ - g.first);
  g.in_first = g.first * (bs / out_size_) * in_size_;
  g.in_bytes = (std::min((g.first + g.count) * bs, total_) - g.first * bs) / out_size_ * in_size_;
  return true;
}

bool ArrayEncoder::next_compressed(std::size_t& size, unsigned char* into) noexcept {
  Group& g = *group_;
  const std::size_t bs = opt_.block_size;
  const bool same = in_type_ == out_type_;
  const std::size_t per_block = bs / out_size_ * in_size_;  // input bytes
  // Block i of the group by worker t at `to`, a slot's room; false on failure.
  auto compress = [&](std::size_t t, std::size_t i, unsigned char* to) {
    const std::size_t k = g.first + i;
    const std::size_t bytes = std::min(bs, total_ - k * bs);
    const unsigned char* src = g.src + i * per_block;
    if (!same) {
      auto* input = reinterpret_cast<unsigned char*>(g.inputs[t].data());
      cast(src, bytes / out_size_, in_type_, out_type_, input);
      src = input;
    }
    sizes_[k] = g.compressors[t].compress(src, bytes, to, g.slot);
    return sizes_[k] != 0;
  };
  bool failed = false;
  if (into != nullptr) {
    // One after another, each where the last ended: a slot's room is left
    // for each, as the caller's memory holds in_place() bytes.
    for (std::size_t i = 0, at = 0; i < g.count && !failed; at += sizes_[g.first + i++])
      failed = !compress(0, i, into + at);
  } else {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> any{false};
    const auto workers = std::min(g.compressors.size(), g.count);
    threads::run(workers, static_cast<int>(workers), [&](std::size_t t) {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < g.count;) {
        auto* slot = reinterpret_cast<unsigned char*>(g.slots.data()) + i * g.slot;
        if (!compress(t, i, slot)) any.store(true, std::memory_order_relaxed);
      }
    });
    failed = any.load();
  }
  if (failed) return fail("out of memory", true);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < g.count; ++i) bytes += sizes_[g.first + i];
  const bool last = g.first + g.count == nblocks_;
  size = opt_.base64 ? g.stream.size(bytes, last) : bytes;
  done_ += g.count;
  return !last || finish_header();
}

bool ArrayEncoder::start_compressors() noexcept {
  Group& g = *group_;
  const std::size_t bs = opt_.block_size;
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
  if (in_type_ != out_type_) {
    for (Buffer& b : g.inputs)
      if (!b.reserve(bs)) return fail("out of memory", true);
  }
  return true;
}

void ArrayEncoder::emit_compressed(char* out) noexcept {
  Group& g = *group_;
  char* at = out;
  for (std::size_t i = 0; i < g.count; ++i) {
    const auto* slot = reinterpret_cast<const unsigned char*>(g.slots.data()) + i * g.slot;
    const std::size_t n = sizes_[g.first + i];
    at = opt_.base64 ? g.stream.feed(slot, n, at)
                     : std::copy_n(reinterpret_cast<const char*>(slot), n, at);
  }
  if (opt_.base64 && g.first + g.count == nblocks_) g.stream.finish(at);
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
