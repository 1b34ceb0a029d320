// The DataArray payload encoder (encode.hpp) against the decoder that reads
// the files (decode.hpp): every compressor, raw and base64, both header
// widths, casts, block sizes that leave every remainder of base64's groups
// of three at each group's end, and the same bytes on one thread and many.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode.hpp"
#include "encode.hpp"
#include "inflate.hpp"

namespace {

using veltrane::codec::ArrayEncoder;
using veltrane::codec::Compressor;
using veltrane::codec::Decoder;
using veltrane::codec::EncodeOptions;
using veltrane::codec::Request;

// The whole payload as a file holds it: room for the header, the pieces,
// then the header put in its room.
std::string encode(const EncodeOptions& opt, const void* values, std::size_t n, char in_type,
                   char out_type) {
  // A null `error()` right after construction means the options and type pair were accepted.
  ArrayEncoder e(opt, static_cast<const unsigned char*>(values), n, in_type, out_type);
  EXPECT_EQ(e.error(), nullptr);
  // The header's room is reserved first with '?' bytes, because the header is read only after the
  // last piece has been emitted.
  std::string out(e.header_room(), '?');
  std::size_t size = 0;
  // `next` gives the size of the coming piece, and `emit` fills exactly that many bytes. The loop
  // ends when `next` returns false.
  while (e.next(size)) {
    std::string piece(size, '\0');
    e.emit(piece.data());
    out += piece;
  }
  EXPECT_EQ(e.error(), nullptr);
  // The finished header is written over the start of the reserved room.
  out.replace(0, e.header().size(), e.header());
  return out;
}

template <class T>
std::vector<T> decode(const std::string& payload, const EncodeOptions& opt, char type,
                      std::int64_t count) {
  Request r;
  // `stop` bounds the read to this payload. The base64, width and compressor settings mirror the
  // encoder's options, and the same in and out type means no cast on the way back.
  r.data = reinterpret_cast<const unsigned char*>(payload.data());
  r.stop = payload.size();
  r.type = r.out_type = type;
  r.count = count;
  r.base64 = opt.base64;
  r.wide = opt.header64;
  r.compressor = opt.compressor;
  Decoder d(r);
  // `plan` must succeed before `values()` gives the count used to size the output.
  EXPECT_EQ(d.plan(), Decoder::Status::kOk) << d.reason();
  std::vector<T> out(static_cast<std::size_t>(d.values()));
  EXPECT_EQ(d.run(out.data(), 3), Decoder::Status::kOk) << d.reason();
  // The decoder must finish on the payload's last byte, so the encoder wrote nothing extra.
  EXPECT_EQ(d.end(), payload.size());
  return out;
}

std::vector<double> values(std::size_t n) {
  std::vector<double> v(n);
  // Produces halves from -3.0 to 45.0 repeating every 97 values. These are exact in both double
  // and float, so comparisons can use plain equality.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i % 97) * 0.5 - 3.0;
  return v;
}

TEST(Encode, ReadsBackInEveryLayout) {
  // Blocks of 8 to 40 bytes: groups of 128 blocks end on every remainder of 3.
  for (Compressor c : {Compressor::kNone, Compressor::kZlib, Compressor::kLz4, Compressor::kLzma}) {
    // Compressors not built in are skipped.
    if (!veltrane::codec::available(c)) continue;
    for (std::size_t block : {8U, 16U, 24U, 40U}) {
      for (bool b64 : {false, true}) {
        for (bool wide : {false, true}) {
          // n of 0 checks an empty array. The larger counts leave a partial last block.
          for (std::size_t n : {0U, 1U, 5U, 1000U, 4099U}) {
            EncodeOptions opt;
            opt.compressor = c;
            opt.base64 = b64;
            opt.header64 = wide;
            opt.block_size = block;
            const std::vector<double> v = values(n);
            const std::string payload = encode(opt, v.data(), n, 'd', 'd');
            EXPECT_EQ(decode<double>(payload, opt, 'd', static_cast<std::int64_t>(n)), v)
                << static_cast<int>(c) << " block " << block << " base64 " << b64 << " n " << n;
          }
        }
      }
    }
  }
}

// Doubles written as 'f' must read back as exactly `static_cast<float>` of each value. 3001 floats
// make 12004 bytes, which ends in a partial 64-byte block.
TEST(Encode, CastsEachValue) {
  const std::vector<double> v = values(3001);
  for (Compressor c : {Compressor::kNone, Compressor::kZlib}) {
    for (bool b64 : {false, true}) {
      EncodeOptions opt;
      opt.compressor = c;
      opt.base64 = b64;
      opt.block_size = 64;
      const std::vector<float> got = decode<float>(encode(opt, v.data(), v.size(), 'd', 'f'), opt,
                                                   'f', static_cast<std::int64_t>(v.size()));
      ASSERT_EQ(got.size(), v.size());
      for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(got[i], static_cast<float>(v[i]));
    }
  }
}

// 200000 doubles in 1024-byte blocks give 1563 blocks. The encoded bytes must be identical whether
// one thread or 64 produce them.
TEST(Encode, MakesTheSameBytesOnAnyNumberOfThreads) {
  const std::vector<double> v = values(200000);
  for (Compressor c : {Compressor::kZlib, Compressor::kLz4}) {
    EncodeOptions opt;
    opt.compressor = c;
    opt.base64 = true;
    opt.block_size = 1024;
    opt.threads = 1;
    const std::string one = encode(opt, v.data(), v.size(), 'd', 'd');
    for (int threads : {2, 5, 64}) {
      opt.threads = threads;
      EXPECT_EQ(encode(opt, v.data(), v.size(), 'd', 'd'), one) << threads;
    }
  }
}

TEST(Encode, RefusesWhatItCannotWrite) {
  const double x = 0;
  EncodeOptions opt;
  // A block size of 12 is refused at construction, through `error()`, before any piece is asked
  // for.
  opt.block_size = 12;
  EXPECT_NE(ArrayEncoder(opt, reinterpret_cast<const unsigned char*>(&x), 1, 'd', 'd').error(),
            nullptr);
  opt.block_size = 32768;
  // With a block size that is otherwise accepted, the unknown input type 'x' alone makes the
  // constructor report an error.
  EXPECT_NE(ArrayEncoder(opt, reinterpret_cast<const unsigned char*>(&x), 1, 'x', 'd').error(),
            nullptr);
}

}  // namespace
