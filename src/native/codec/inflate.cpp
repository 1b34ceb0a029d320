// The codecs' libraries; see inflate.hpp. Each library is optional: a
// build without one compiles its part to "missing", so that the module
// still reads every file that does not need it.
#include "inflate.hpp"

#include <climits>
#include <new>
#include <utility>

#include "libraries.hpp"

namespace veltrane::codec {

// Indexed by the enum's numeric value, so the order must follow Compressor's declaration; kNone
// needs no library.
bool available(Compressor c) noexcept {
  // By the order of Compressor's values.
  constexpr bool kBuilt[] = {true, VELTRANE_HAVE_LIBDEFLATE != 0, VELTRANE_HAVE_LZ4 != 0,
                             VELTRANE_HAVE_LZMA != 0};
  return kBuilt[static_cast<int>(c)];
}

// kNone never lacks a library and gets the empty string.
const char* missing(Compressor c) noexcept {
  switch (c) {
    case Compressor::kZlib:
      return "this build has no zlib decoder (libdeflate was not found when it was built)";
    case Compressor::kLz4:
      return "this build has no LZ4 decoder (liblz4 was not found when it was built)";
    case Compressor::kLzma:
      return "this build has no LZMA decoder (liblzma was not found when it was built)";
    default:
      return "";
  }
}

// The source's state_ becomes null, so its destructor frees nothing; the codec is copied.
Inflater::Inflater(Inflater&& o) noexcept
    : codec_(o.codec_), state_(std::exchange(o.state_, nullptr)) {}

// state_ is null when no block was unpacked or the object was moved from. LZ4 keeps no state, so
// it has no branch here.
Inflater::~Inflater() {
  if (state_ == nullptr) return;
#if VELTRANE_HAVE_LIBDEFLATE
  if (codec_ == Compressor::kZlib)
    libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(state_));
#endif
#if VELTRANE_HAVE_LZMA
  if (codec_ == Compressor::kLzma) {
    auto* strm = static_cast<lzma_stream*>(state_);
    lzma_end(strm);
    // Matches the new (std::nothrow) in unpack().
    delete strm;
  }
#endif
}

namespace {

#if VELTRANE_HAVE_LIBDEFLATE
Unpacked inflate_zlib(libdeflate_decompressor* d, const unsigned char* in, std::size_t n,
                      unsigned char* out, std::size_t size) noexcept {
  std::size_t made = 0;
  // Success with fewer bytes than `size` is kShort; running out of output space is kLong.
  switch (libdeflate_zlib_decompress(d, in, n, out, size, &made)) {
    case LIBDEFLATE_SUCCESS:
      return made == size ? Unpacked{Unpacked::kOk, made} : Unpacked{Unpacked::kShort, made};
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return {Unpacked::kLong};
    default:
      return {Unpacked::kBad};
  }
}
#endif

#if VELTRANE_HAVE_LZ4
Unpacked unpack_lz4(const unsigned char* in, std::size_t n, unsigned char* out,
                    std::size_t size) noexcept {
  // The block format's own limit is below INT_MAX; a larger block is no
  // LZ4 block.
  if (n > INT_MAX || size > INT_MAX) return {Unpacked::kBad};
  const int made =
      LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                          static_cast<int>(n), static_cast<int>(size));
  // A negative result covers both damaged data and data too large for `size`; both are reported as
  // kBad.
  if (made < 0) return {Unpacked::kBad};
  const auto got = static_cast<std::size_t>(made);
  return got == size ? Unpacked{Unpacked::kOk, got} : Unpacked{Unpacked::kShort, got};
}
#endif

#if VELTRANE_HAVE_LZMA
Unpacked unpack_xz(lzma_stream* strm, const unsigned char* in, std::size_t n, unsigned char* out,
                   std::size_t size) noexcept {
  // Made again for each block; liblzma keeps what it allocated when the
  // next block asks for the same.
  lzma_ret r = lzma_stream_decoder(strm, kXzMemory, LZMA_CONCATENATED);
  if (r != LZMA_OK) return {r == LZMA_MEM_ERROR ? Unpacked::kNoMemory : Unpacked::kOptions};
  strm->next_in = in;
  strm->avail_in = n;
  strm->next_out = out;
  strm->avail_out = size;
  // With LZMA_FINISH each call makes progress or ends the loop.
  do r = lzma_code(strm, LZMA_FINISH);
  while (r == LZMA_OK);
  const std::uint64_t made = size - strm->avail_out;
  switch (r) {
    case LZMA_STREAM_END:
      return made == size ? Unpacked{Unpacked::kOk, made} : Unpacked{Unpacked::kShort, made};
    case LZMA_BUF_ERROR:
      // A buffer error with the output full means input remained, so kLong; otherwise the input
      // ran out first, so kShort with the bytes made.
      return strm->avail_out == 0 ? Unpacked{Unpacked::kLong} : Unpacked{Unpacked::kShort, made};
    case LZMA_MEMLIMIT_ERROR:
      return {Unpacked::kLimit};
    case LZMA_FORMAT_ERROR:
      return {Unpacked::kFormat};
    case LZMA_OPTIONS_ERROR:
      return {Unpacked::kOptions};
    case LZMA_MEM_ERROR:
      return {Unpacked::kNoMemory};
    default:
      return {Unpacked::kBad};
  }
}
#endif

}  // namespace

Unpacked Inflater::unpack(const unsigned char* in, std::size_t n, unsigned char* out,
                          std::size_t size) noexcept {
  switch (codec_) {
#if VELTRANE_HAVE_LIBDEFLATE
    case Compressor::kZlib:
      // The decompressor is allocated on the first zlib block and reused for each later one until
      // the destructor frees it.
      if (state_ == nullptr) state_ = libdeflate_alloc_decompressor();
      if (state_ == nullptr) return {Unpacked::kNoMemory};
      return inflate_zlib(static_cast<libdeflate_decompressor*>(state_), in, n, out, size);
#endif
#if VELTRANE_HAVE_LZ4
    case Compressor::kLz4:
      return unpack_lz4(in, n, out, size);
#endif
#if VELTRANE_HAVE_LZMA
    case Compressor::kLzma:
      // Starts from LZMA_STREAM_INIT as liblzma requires. A failed nothrow allocation is reported
      // as kNoMemory.
      if (state_ == nullptr) state_ = new (std::nothrow) lzma_stream(LZMA_STREAM_INIT);
      if (state_ == nullptr) return {Unpacked::kNoMemory};
      return unpack_xz(static_cast<lzma_stream*>(state_), in, n, out, size);
#endif
    // Codecs this build lacks, and kNone, end here as kBad; the casts keep the parameters used
    // when no library is built.
    default:
      (void)in;
      (void)n;
      (void)out;
      (void)size;
      return {Unpacked::kBad};
  }
}

bool xz_size(const unsigned char* in, std::size_t n, std::uint64_t& size) noexcept {
#if VELTRANE_HAVE_LZMA
  // Streams are read from the last back, as their footers point back to
  // their indexes; stream padding (zero bytes in fours) may follow each.
  size = 0;
  std::size_t end = n;
  bool seen = false;
  while (end != 0) {
    // Stream padding comes only in groups of four zero bytes, so it is stripped four at a time
    // from the end.
    while (end >= 4 && in[end - 1] == 0 && in[end - 2] == 0 && in[end - 3] == 0 && in[end - 4] == 0)
      end -= 4;
    if (end == 0) break;
    constexpr std::size_t kEnds = std::size_t{2} * LZMA_STREAM_HEADER_SIZE;  // header, footer
    // Each stream needs at least its header and its footer.
    if (end < kEnds) return false;
    lzma_stream_flags flags;
    if (lzma_stream_footer_decode(&flags, in + end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
      return false;
    const std::size_t room = end - kEnds;
    // The index must fit between the stream's header and its footer.
    if (flags.backward_size > room) return false;
    const auto index_size = static_cast<std::size_t>(flags.backward_size);
    lzma_index* index = nullptr;
    // No memory cap is set for decoding the index itself.
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t pos = 0;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr,
                                 in + end - LZMA_STREAM_HEADER_SIZE - index_size, &pos,
                                 index_size) != LZMA_OK)
      return false;
    const std::uint64_t made = lzma_index_uncompressed_size(index);
    const std::uint64_t stream = lzma_index_stream_size(index);
    lzma_index_end(index, nullptr);
    // A stream size beyond the bytes still unread, or a total that overflows, makes the input
    // unreadable. Otherwise `end` steps back to the stream before.
    if (stream > end || __builtin_add_overflow(size, made, &size)) return false;
    end -= static_cast<std::size_t>(stream);
    seen = true;
  }
  // False when the input is empty or all padding.
  return seen;
#else
  (void)in;
  (void)n;
  // Without liblzma no size is known: size is 0 and the result is false.
  size = 0;
  return false;
#endif
}

}  // namespace veltrane::codec
