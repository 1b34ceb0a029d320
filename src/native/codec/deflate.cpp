// The deflaters; see deflate.hpp. The libraries do the work; what is ours
// is the choice of their settings, kept to what the VTK library's
// compressors use so that files come out no larger than its own.
#include "deflate.hpp"

#include "inflate.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "libraries.hpp"

namespace veltrane::codec {

const char* cannot_compress(Compressor c) noexcept {
  switch (c) {
    case Compressor::kZlib:
      return "this build has no zlib encoder (libdeflate was not found when it was built)";
    case Compressor::kLz4:
      return "this build has no LZ4 encoder (liblz4 was not found when it was built)";
    case Compressor::kLzma:
      return "this build has no LZMA encoder (liblzma was not found when it was built)";
    default:
      return "";
  }
}

struct Deflater::State {
#if VELTRANE_HAVE_LIBDEFLATE
  libdeflate_compressor* deflate = nullptr;
#endif
#if VELTRANE_HAVE_LZ4
  std::unique_ptr<unsigned char[]> lz4;  // LZ4's working state, LZ4_sizeofState() bytes
#endif
#if VELTRANE_HAVE_LZMA
  lzma_stream xz = LZMA_STREAM_INIT;
  lzma_options_lzma xz_options{};
  lzma_filter xz_filters[2]{};
#endif

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
#if VELTRANE_HAVE_LIBDEFLATE
    if (deflate != nullptr) libdeflate_free_compressor(deflate);
#endif
#if VELTRANE_HAVE_LZMA
    lzma_end(&xz);
#endif
  }
};

namespace {

#if VELTRANE_HAVE_LZMA
// The xz preset's settings, but a dictionary no larger than a block needs:
// a block never reaches back further, so its stream is the same but for the
// size it records, and the encoder does not clear megabytes of match-finder
// tables for each 32 KiB block.
constexpr std::uint32_t kXzDictionary = 1u << 16;
#endif

}  // namespace

Deflater::Deflater(Compressor codec, int level) noexcept
    : codec_(codec), level_(std::clamp(level, 1, 9)) {
  if (!available(codec_)) return;
  State* s = new (std::nothrow) State;
  if (s == nullptr) return;
  state_.reset(s);
  bool made = true;
  switch (codec_) {
    case Compressor::kNone:
      break;
    case Compressor::kZlib:
#if VELTRANE_HAVE_LIBDEFLATE
      s->deflate = libdeflate_alloc_compressor(level_);
      made = s->deflate != nullptr;
#endif
      break;
    case Compressor::kLz4:
#if VELTRANE_HAVE_LZ4
      s->lz4.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(LZ4_sizeofState())]);
      made = s->lz4 != nullptr;
#endif
      break;
    case Compressor::kLzma:
#if VELTRANE_HAVE_LZMA
      made = !lzma_lzma_preset(&s->xz_options, static_cast<std::uint32_t>(level_));
      s->xz_options.dict_size = std::min(s->xz_options.dict_size, kXzDictionary);
      s->xz_filters[0] = {LZMA_FILTER_LZMA2, &s->xz_options};
      s->xz_filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
#endif
      break;
  }
  if (!made) state_.reset();
}

Deflater::~Deflater() = default;
Deflater::Deflater(Deflater&&) noexcept = default;
Deflater& Deflater::operator=(Deflater&&) noexcept = default;

bool Deflater::ok() const noexcept { return state_ != nullptr; }

std::size_t Deflater::bound(std::size_t n) const noexcept {
  switch (codec_) {
    case Compressor::kNone:
      return n;
    case Compressor::kZlib:
#if VELTRANE_HAVE_LIBDEFLATE
      return libdeflate_zlib_compress_bound(state_->deflate, n);
#else
      break;
#endif
    case Compressor::kLz4:
#if VELTRANE_HAVE_LZ4
      return static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n)));
#else
      break;
#endif
    case Compressor::kLzma:
#if VELTRANE_HAVE_LZMA
      return lzma_stream_buffer_bound(n);
#else
      break;
#endif
  }
  return 0;
}

std::size_t Deflater::compress(const unsigned char* in, std::size_t n, unsigned char* out,
                               std::size_t cap) noexcept {
  [[maybe_unused]] State& s = *state_;
  switch (codec_) {
    case Compressor::kNone:
      if (n > cap) return 0;
      std::copy_n(in, n, out);
      return n;
    case Compressor::kZlib:
#if VELTRANE_HAVE_LIBDEFLATE
      return libdeflate_zlib_compress(s.deflate, in, n, out, cap);
#else
      break;
#endif
    case Compressor::kLz4: {
#if VELTRANE_HAVE_LZ4
      // Blocks are small: their sizes are ints, as LZ4 takes them.
      const int got = LZ4_compress_fast_extState(
          s.lz4.get(), reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
          static_cast<int>(n), static_cast<int>(std::min<std::size_t>(cap, 1u << 30)), 10 - level_);
      return got > 0 ? static_cast<std::size_t>(got) : 0;
#else
      break;
#endif
    }
    case Compressor::kLzma: {
#if VELTRANE_HAVE_LZMA
      // The same stream is set up again for each block: liblzma keeps its
      // memory when the settings do not change.
      if (lzma_stream_encoder(&s.xz, s.xz_filters, LZMA_CHECK_CRC32) != LZMA_OK) return 0;
      s.xz.next_in = in;
      s.xz.avail_in = n;
      s.xz.next_out = out;
      s.xz.avail_out = cap;
      lzma_ret r = LZMA_OK;
      while (r == LZMA_OK) r = lzma_code(&s.xz, LZMA_FINISH);
      return r == LZMA_STREAM_END ? cap - s.xz.avail_out : 0;
#else
      break;
#endif
    }
  }
  return 0;
}

}  // namespace veltrane::codec
