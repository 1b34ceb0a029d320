// The decode of one binary DataArray; see decode.hpp. Ours is the layout:
// where each block or piece lies in the file and in the array, the checks
// before anything is allocated, and the order in which failures count. The
// codecs are the libraries' (inflate.cpp, base64.cpp), the byte swap and
// widening convert.hpp's.
#include "decode.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "convert.hpp"
#include "inflate.hpp"
#include "pool.hpp"

namespace veltrane::codec {
namespace {

// Measured on two shared cores: a thread pays for its start from some
// hundreds of KiB of inflate or base64 work; a base64 piece of 256 KiB
// stays in the cache between its decode and its conversion. Letting go of
// the GIL is worth it from tens of KiB.
std::atomic<std::size_t> release_bytes{std::size_t{1} << 16};
std::atomic<std::size_t> thread_bytes{std::size_t{1} << 20};
std::atomic<std::size_t> task_bytes{std::size_t{1} << 18};

constexpr std::uint64_t kNoTask = UINT64_MAX;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) noexcept {
  return a / b + (a % b != 0 ? 1 : 0);
}

std::string str(std::uint64_t v) { return std::to_string(v); }

// n values of `in_type` that lie at the end of [region, region + n * os),
// converted forward into the whole of it. Each piece is copied out before
// it is written over; a write never reaches a piece not yet copied, since
// values grow (os >= is): piece i + m starts (n - i - m) * (os - is) bytes
// past where the writes so far end.
void convert_in_place(unsigned char* region, std::size_t n, char in_type, std::size_t is, bool swap,
                      char out_type, std::size_t os) noexcept {
  constexpr std::size_t kBounce = std::size_t{1} << 14;
  alignas(16) unsigned char bounce[kBounce];
  const std::size_t per = kBounce / is;
  const unsigned char* src = region + n * (os - is);
  for (std::size_t i = 0; i < n; i += per) {
    const std::size_t m = std::min(per, n - i);
    std::memcpy(bounce, src + i * is, m * is);
    convert(bounce, m, in_type, swap, out_type, region + i * os);
  }
}

}  // namespace

Tuning tuning() noexcept {
  return {release_bytes.load(std::memory_order_relaxed),
          thread_bytes.load(std::memory_order_relaxed), task_bytes.load(std::memory_order_relaxed)};
}

void set_tuning(const Tuning& t) noexcept {
  release_bytes.store(t.release_bytes, std::memory_order_relaxed);
  thread_bytes.store(t.thread_bytes, std::memory_order_relaxed);
  task_bytes.store(std::max<std::size_t>(t.task_bytes, 1), std::memory_order_relaxed);
}

struct Decoder::Failure {
  enum Kind { kBase64, kUnpack } kind = kBase64;
  std::uint64_t task = kNoTask;  // block or piece, in the file's order
  std::size_t where = 0;
  Unpacked unpacked{Unpacked::kOk};
};

struct Decoder::Worker {
  Inflater inflater;
  // A base64 block's bytes. Not zeroed: a worker that starts no task, or
  // decodes only small blocks, touches few of its pages.
  std::unique_ptr<unsigned char[]> scratch;
  Failure failure;  // its first, by task
};

Decoder::Decoder(const Request& r) noexcept
    : req_(r),
      in_size_(type_size(r.type)),
      out_size_(type_size(r.out_type)),
      swap_(r.big_endian != (std::endian::native == std::endian::big)),
      compressed_(r.compressor != Compressor::kNone) {}

Decoder::Status Decoder::decline(std::size_t where, std::string why) {
  where_ = where;
  reason_ = std::move(why);
  return Status::kDeclined;
}

bool Decoder::plan_reads_payload() const noexcept {
  return req_.base64 && req_.compressor == Compressor::kLzma;
}

Decoder::Status Decoder::plan() noexcept {
  try {
    if (compressed_ && !available(req_.compressor))
      return decline(req_.pos, missing(req_.compressor));
    if (req_.base64 && !base64::available())
      return decline(req_.pos,
                     "this build has no base64 decoder (simdutf was not found when it was built)");
    Status s = plan_header();
    if (s != Status::kOk) return s;
    place_payload();
    return check_xz_indexes();
  } catch (...) {
    return Status::kNoMemory;
  }
}

Decoder::Status Decoder::plan_header() {
  const std::uint64_t step = req_.wide ? 8 : 4;
  const Expected want{in_size_, req_.count};
  std::vector<unsigned char> head;
  if (!compressed_) {
    if (!read_head(step, head)) return Status::kDeclined;
    const std::uint64_t n = header_int(head.data(), req_.wide, req_.big_endian);
    std::string why = check_plain(n, want, room_after_head());
    if (!why.empty()) return decline(req_.pos, std::move(why));
    bytes_ = n;
    values_ = n / in_size_;
    return Status::kOk;
  }
  // The block count first, checked against the room before its list of
  // sizes is read.
  if (!read_head(3 * step, head)) return Status::kDeclined;
  const std::uint64_t count = header_int(head.data(), req_.wide, req_.big_endian);
  std::string why = check_block_count(count, step, room_after_head());
  if (!why.empty()) return decline(req_.pos, std::move(why));
  if (!read_head((3 + count) * step, head)) return Status::kDeclined;
  why = read_blocks(head.data(), req_.wide, req_.big_endian, req_.compressor, want,
                    room_after_head(), blocks_);
  if (!why.empty()) return decline(req_.pos, std::move(why));
  bytes_ = blocks_.packed_total();
  values_ = blocks_.total / in_size_;
  if (in_size_ == out_size_ && !swap_)
    convert_ = Convert::kNone;
  else if (blocks_.count <= 1 || blocks_.size % in_size_ == 0)
    convert_ = Convert::kPerBlock;
  else
    convert_ = Convert::kWhole;  // blocks that split values
  return Status::kOk;
}

bool Decoder::read_head(std::uint64_t bytes, std::vector<unsigned char>& head) {
  const char* first = reinterpret_cast<const char*>(req_.data) + req_.pos;
  const char* last = reinterpret_cast<const char*>(req_.data) + req_.stop;
  head_bytes_ = bytes;
  if (!req_.base64) {
    if (bytes > req_.stop - req_.pos) {
      decline(req_.pos, "the data ends inside the header");
      return false;
    }
    head.assign(req_.data + req_.pos, req_.data + req_.pos + bytes);
    head_end_ = req_.pos + static_cast<std::size_t>(bytes);
    return true;
  }
  const std::uint64_t quanta = ceil_div(bytes, 3);
  const char* end = base64::skip_chars(first, last, 4 * quanta);
  if (end == nullptr) {
    decline(req_.pos, "the data ends inside the header");
    return false;
  }
  head.resize(static_cast<std::size_t>(3 * quanta));
  const base64::Decoded d = base64::decode(first, end, head.data(), head.size());
  if (!d.ok) {
    const char* bad = base64::first_bad(first, end);
    const std::size_t where = bad != nullptr ? offset(bad) : req_.pos;
    decline(where, "broken base64 at byte " + str(where));
    return false;
  }
  if (d.bytes < bytes) {
    decline(req_.pos,
            "the header's base64 ends after " + str(d.bytes) + " of its " + str(bytes) + " bytes");
    return false;
  }
  head_end_ = offset(end);
  head_quanta_ = quanta;
  // Unpadded, the header's last quantum holds the data's first bytes: one
  // stream for both. Padded (or ending on a whole quantum), the data is a
  // stream of its own.
  joined_ = d.bytes > bytes;
  return true;
}

const char* Decoder::stream_start(std::uint64_t& skip) const noexcept {
  const char* first = reinterpret_cast<const char*>(req_.data) + req_.pos;
  const char* last = reinterpret_cast<const char*>(req_.data) + req_.stop;
  const char* s = reinterpret_cast<const char*>(req_.data) + head_end_;
  skip = 0;
  if (joined_) {
    s = base64::skip_chars(first, last, 4 * (head_quanta_ - 1));
    skip = head_bytes_ - 3 * (head_quanta_ - 1);
  }
  while (s != last && base64::is_blank(static_cast<unsigned char>(*s))) ++s;
  return s;
}

Room Decoder::room_after_head() const noexcept {
  if (!req_.base64) return {req_.stop - head_end_, false};
  std::uint64_t skip = 0;
  const char* s = stream_start(skip);
  const char* last = reinterpret_cast<const char*>(req_.data) + req_.stop;
  const std::uint64_t most = 3 * (static_cast<std::uint64_t>(last - s) / 4);
  return {most > skip ? most - skip : 0, true};
}

void Decoder::place_payload() {
  if (!req_.base64) {
    raw_at_ = head_end_;
    end_ = raw_at_ + static_cast<std::size_t>(bytes_);
    return;
  }
  if (bytes_ == 0) {
    end_ = head_end_;
    return;
  }
  const char* s = stream_start(skip_);
  text_ = base64::Stream(s, reinterpret_cast<const char*>(req_.data) + req_.stop,
                         ceil_div(skip_ + bytes_, 3));
  end_ = offset(text_.end());  // so far as the text has no blanks
}

Decoder::Status Decoder::check_xz_indexes() {
  if (req_.compressor != Compressor::kLzma || blocks_.count == 0) return Status::kOk;
  if (req_.base64 && text_.may_have_blanks()) {
    if (!text_.index())
      return decline(offset(text_.first()),
                     "the base64 text ends before the " + str(bytes_) + " bytes it should hold");
    end_ = offset(text_.end());
  }
  std::uint64_t most = 0;
  for (std::uint64_t k = 0; k < blocks_.count; ++k) most = std::max(most, blocks_.packed(k));
  std::unique_ptr<unsigned char[]> scratch(
      req_.base64 ? new unsigned char[static_cast<std::size_t>(most) + 6] : nullptr);
  for (std::uint64_t k = 0; k < blocks_.count; ++k) {
    Failure f;
    const std::uint64_t n = blocks_.packed(k);
    const unsigned char* in = fetch(blocks_.at[k], n, scratch.get(), f);
    if (in == nullptr) return decline(f.where, "broken base64 at byte " + str(f.where));
    std::uint64_t size = 0;
    const std::size_t where = where_byte(blocks_.at[k]);
    if (!xz_size(in, static_cast<std::size_t>(n), size))
      return decline(where, "block " + str(k) + " is not .xz data with an index");
    if (size != blocks_.unpacked(k))
      return decline(where, "block " + str(k) + "'s .xz index gives " + str(size) + " bytes, not " +
                                str(blocks_.unpacked(k)));
  }
  return Status::kOk;
}

const unsigned char* Decoder::fetch(std::uint64_t a, std::uint64_t n, unsigned char* scratch,
                                    Failure& failure) const noexcept {
  if (!req_.base64) return req_.data + raw_at_ + a;
  const std::uint64_t first = skip_ + a;
  const std::uint64_t qa = first / 3;
  const std::uint64_t qb = ceil_div(first + n, 3);
  const std::uint64_t want = std::min(3 * qb, skip_ + bytes_) - 3 * qa;
  const char* from = text_.after(qa);
  const char* to = text_.after(qb);
  const base64::Decoded d = base64::decode(from, to, scratch, static_cast<std::size_t>(want));
  if (!d.ok || d.bytes != want) {
    fail_base64(qa, qb, failure);
    return nullptr;
  }
  return scratch + (first - 3 * qa);
}

std::size_t Decoder::where_byte(std::uint64_t a) const noexcept {
  if (!req_.base64) return raw_at_ + static_cast<std::size_t>(a);
  return offset(text_.after((skip_ + a) / 3));
}

bool Decoder::decode_into(std::uint64_t a, std::uint64_t n, unsigned char* dst,
                          Failure& f) const noexcept {
  const std::uint64_t first = skip_ + a;
  const std::uint64_t last = first + n;
  const std::uint64_t total = skip_ + bytes_;
  // The quanta wholly inside go straight to dst; one the piece shares with
  // its neighbour (or the header), or the stream's padded last one, goes
  // through a few bytes of its own.
  const std::uint64_t lo = ceil_div(first, 3);
  const std::uint64_t hi = last / 3;
  auto part = [&](std::uint64_t q) {
    unsigned char bytes[3];
    const std::uint64_t want = std::min<std::uint64_t>(3, total - 3 * q);
    const base64::Decoded d = base64::decode(text_.after(q), text_.after(q + 1), bytes, want);
    if (!d.ok || d.bytes != want) return false;
    const std::uint64_t from = std::max(first, 3 * q);
    const std::uint64_t to = std::min(last, 3 * q + want);
    std::memcpy(dst + (from - first), bytes + (from - 3 * q), static_cast<std::size_t>(to - from));
    return true;
  };
  bool ok = true;
  if (lo > hi) {
    ok = part(hi);  // inside one quantum
  } else {
    if (first % 3 != 0) ok = part(lo - 1);
    if (ok && lo < hi) {
      const std::uint64_t want = 3 * (hi - lo);
      const base64::Decoded d = base64::decode(
          text_.after(lo), text_.after(hi), dst + (3 * lo - first), static_cast<std::size_t>(want));
      ok = d.ok && d.bytes == want;
    }
    if (ok && last % 3 != 0) ok = part(hi);
  }
  if (!ok) fail_base64(first / 3, ceil_div(last, 3), f);
  return ok;
}

void Decoder::fail_base64(std::uint64_t qa, std::uint64_t qb, Failure& f) const noexcept {
  // Bad at its first character out of the alphabet (padding before the
  // stream's end among them); with none, the stream's last quantum lacks
  // the padding its size needs.
  const char* bad = base64::first_bad(text_.after(qa), text_.after(qb));
  f.kind = Failure::kBase64;
  f.where = offset(bad != nullptr ? bad : text_.after(qb - 1));
}

bool Decoder::piece(std::uint64_t t, unsigned char* out, Worker&, Failure& f) const noexcept {
  const std::uint64_t e0 = t * per_task_;
  const std::uint64_t m = std::min(per_task_, values_ - e0);
  unsigned char* region = out + e0 * out_size_;
  if (!req_.base64) {
    convert(req_.data + raw_at_ + e0 * in_size_, static_cast<std::size_t>(m), req_.type, swap_,
            req_.out_type, region);
    return true;
  }
  // Decoded into the end of the piece's slice, then widened forward.
  if (!decode_into(e0 * in_size_, m * in_size_, region + m * (out_size_ - in_size_), f))
    return false;
  if (in_size_ != out_size_ || swap_)
    convert_in_place(region, static_cast<std::size_t>(m), req_.type, in_size_, swap_, req_.out_type,
                     out_size_);
  return true;
}

bool Decoder::block(std::uint64_t k, unsigned char* out, Worker& w, Failure& f) const noexcept {
  const std::uint64_t n = blocks_.packed(k);
  const unsigned char* in = fetch(blocks_.at[k], n, w.scratch.get(), f);
  if (in == nullptr) return false;
  const std::uint64_t size = blocks_.unpacked(k);
  const std::uint64_t values = size / in_size_;
  unsigned char* region = nullptr;
  unsigned char* dst = nullptr;
  switch (convert_) {
    case Convert::kNone:
      dst = out + k * blocks_.size;
      break;
    case Convert::kPerBlock:
      // Unpacked into the end of its values' slice, then widened forward.
      region = out + k * (blocks_.size / in_size_) * out_size_;
      dst = region + values * (out_size_ - in_size_);
      break;
    case Convert::kWhole:
      // Unpacked into the end of the array, all converted after the pass.
      dst = out + values_ * (out_size_ - in_size_) + k * blocks_.size;
      break;
  }
  const Unpacked r =
      w.inflater.unpack(in, static_cast<std::size_t>(n), dst, static_cast<std::size_t>(size));
  if (r.kind != Unpacked::kOk) {
    f.kind = Failure::kUnpack;
    f.unpacked = r;
    f.where = where_byte(blocks_.at[k]);
    return false;
  }
  if (convert_ == Convert::kPerBlock)
    convert_in_place(region, static_cast<std::size_t>(values), req_.type, in_size_, swap_,
                     req_.out_type, out_size_);
  return true;
}

void Decoder::run_pass(unsigned char* out, int threads, Failure& first) {
  const std::uint64_t tasks = compressed_ ? blocks_.count : ceil_div(values_, per_task_);
  const auto workers =
      static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), tasks));
  // A compressed block's bytes must be whole for its codec: a base64 one
  // is decoded into a scratch first. Uncompressed pieces need none.
  std::size_t scratch = 0;
  if (req_.base64 && compressed_) {
    std::uint64_t most = 0;
    for (std::uint64_t k = 0; k < blocks_.count; ++k) most = std::max(most, blocks_.packed(k));
    scratch = static_cast<std::size_t>(most) + 6;
  }
  // Everything a worker needs is made here, on this thread: the tasks
  // allocate nothing and cannot throw.
  std::vector<Worker> pool;
  pool.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i)
    pool.push_back(Worker{
        Inflater(req_.compressor),
        std::unique_ptr<unsigned char[]>(scratch != 0 ? new unsigned char[scratch] : nullptr),
        {}});

  // A task after one known to fail is skipped; every task before it runs,
  // so the first failure in the file's order is found whatever the threads.
  std::atomic<std::uint64_t> failed{kNoTask};
  threads::run_workers(
      static_cast<std::size_t>(tasks), static_cast<int>(workers),
      [&](std::size_t i, std::size_t wi) {
        if (i > failed.load(std::memory_order_relaxed)) return;
        Worker& w = pool[wi];
        Failure f;
        const bool ok = compressed_ ? block(i, out, w, f) : piece(i, out, w, f);
        if (ok) return;
        f.task = i;
        if (f.task < w.failure.task) w.failure = f;
        std::uint64_t seen = failed.load(std::memory_order_relaxed);
        while (i < seen && !failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
      });
  first = Failure{};
  for (const Worker& w : pool)
    if (w.failure.task < first.task) first = w.failure;
}

void Decoder::convert_whole(unsigned char* out, int threads) const noexcept {
  if (out_size_ != in_size_) {
    convert_in_place(out, static_cast<std::size_t>(values_), req_.type, in_size_, swap_,
                     req_.out_type, out_size_);
    return;
  }
  // A swap in place touches each value alone: pieces on threads.
  const std::uint64_t per = std::max<std::uint64_t>(tuning().task_bytes / in_size_, 1);
  threads::run(static_cast<std::size_t>(ceil_div(values_, per)), threads, [&](std::size_t t) {
    const std::uint64_t e0 = t * per;
    convert_in_place(out + e0 * out_size_, static_cast<std::size_t>(std::min(per, values_ - e0)),
                     req_.type, in_size_, swap_, req_.out_type, out_size_);
  });
}

Decoder::Status Decoder::report(const Failure& f) {
  if (f.kind == Failure::kBase64) return decline(f.where, "broken base64 at byte " + str(f.where));
  const std::string block = "block " + str(f.task);
  const std::string size = str(blocks_.unpacked(f.task));
  const bool zlib = req_.compressor == Compressor::kZlib;
  const char* verb = zlib ? " inflates to " : " unpacks to ";
  switch (f.unpacked.kind) {
    case Unpacked::kShort:
      return decline(f.where, block + verb + str(f.unpacked.made) + " bytes, not " + size);
    case Unpacked::kLong:
      return decline(f.where, block + verb + "more than " + size + " bytes");
    case Unpacked::kFormat:
      return decline(f.where, block + " is not .xz data");
    case Unpacked::kLimit:
      return decline(
          f.where, block + " needs more than " + str(kXzMemory >> 20) + " MiB of memory to unpack");
    case Unpacked::kOptions:
      return decline(f.where, block + " uses .xz options this build's liblzma cannot read");
    case Unpacked::kNoMemory:
      return Status::kNoMemory;
    default:
      break;
  }
  switch (req_.compressor) {
    case Compressor::kZlib:
      return decline(f.where, block + " is not a zlib stream, or is damaged");
    case Compressor::kLz4:
      return decline(f.where,
                     block + " is damaged LZ4 data, or unpacks to more than " + size + " bytes");
    default:
      return decline(f.where, block + " is damaged .xz data");
  }
}

Decoder::Status Decoder::run(void* array, int threads) noexcept {
  try {
    auto* out = static_cast<unsigned char*>(array);
    if (compressed_ ? blocks_.count == 0 : values_ == 0) return Status::kOk;
    const Tuning tune = tuning();
    if (values_ * out_size_ < tune.thread_bytes) threads = 1;
    per_task_ = std::max<std::uint64_t>(tune.task_bytes / in_size_, 1);
    // Raw values are copied straight from the data: a thread's share in one
    // piece lets the copy of a large array bypass the cache.
    if (!req_.base64)
      per_task_ = std::max(per_task_, ceil_div(values_, static_cast<std::uint64_t>(threads)));
    Failure first;
    run_pass(out, threads, first);
    // A base64 pass that failed may have taken the text for one without
    // blanks wrongly: then the quanta are found and the pass made again.
    if (first.task != kNoTask && req_.base64 && !text_.indexed() && text_.may_have_blanks()) {
      if (!text_.index())
        return decline(offset(text_.first()),
                       "the base64 text ends before the " + str(bytes_) + " bytes it should hold");
      end_ = offset(text_.end());
      run_pass(out, threads, first);
    }
    if (first.task != kNoTask) return report(first);
    if (compressed_ && convert_ == Convert::kWhole) convert_whole(out, threads);
    return Status::kOk;
  } catch (...) {
    return Status::kNoMemory;
  }
}

}  // namespace veltrane::codec
