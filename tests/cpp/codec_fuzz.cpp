// libFuzzer target of the codecs' decode. An input is an array's options
// (its first two bytes) and its payload (the rest), decoded as
// decode_binary decodes it: plan, an array of the size the plan gives, run.
// Then decoded again on three threads with the sizes lowered, so that every
// block or piece is a task: the answer must be the same, values and decline
// alike. Under ASan and UBSan, the payload and the array are heap buffers of
// their exact sizes, so that a read or write one byte past either is a
// report. Build and run it with tools/fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "convert.hpp"
#include "decode.hpp"

namespace codec = veltrane::codec;
using Status = codec::Decoder::Status;

namespace {

// Arrays larger than this are planned, not made: LZMA's bound lets a few
// hundred bytes ask for some hundred MiB.
constexpr std::uint64_t kMostBytes = std::uint64_t{16} << 20;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "codec_fuzz: %s\n", what);
  std::abort();
}

#define CHECK(cond)           \
  do {                        \
    if (!(cond)) fail(#cond); \
  } while (0)

struct Answer {
  Status status = Status::kOk;
  bool made = false;
  std::size_t where = 0;
  std::string reason;
  std::size_t bytes = 0;
  std::unique_ptr<unsigned char[]> out;
};

Answer decode(const codec::Request& r, int threads) {
  codec::Decoder d(r);
  Answer a;
  a.status = d.plan();
  if (a.status == Status::kOk) {
    const std::uint64_t bytes = d.values() * codec::type_size(r.out_type);
    if (d.values() > kMostBytes || bytes > kMostBytes) return a;
    a.bytes = static_cast<std::size_t>(bytes);
    a.out.reset(new unsigned char[a.bytes]);
    a.made = true;
    a.status = d.run(a.out.get(), threads);
  }
  a.where = a.status == Status::kOk ? d.end() : d.where();
  if (a.status == Status::kDeclined) a.reason = d.reason();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned flags = data[0];
  const unsigned types = data[1];
  const std::size_t n = size - 2;
  std::unique_ptr<unsigned char[]> payload(new unsigned char[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(payload.get(), data + 2, n);

  codec::Request r;
  r.data = payload.get();
  r.pos = 0;
  r.stop = n;
  r.base64 = (flags & 1) != 0;
  r.wide = (flags & 2) != 0;
  r.big_endian = (flags & 4) != 0;
  r.compressor = static_cast<codec::Compressor>((flags >> 3) & 3);
  r.count = (flags & 0x20) != 0 ? static_cast<std::int64_t>(flags >> 6) * 5 : -1;
  static constexpr char kCodes[] = "bBhHiIqQfd";
  r.type = kCodes[types % 10];
  const char outs[] = {r.type, 'q', 'd'};
  r.out_type = r.type;
  for (unsigned pick = types / 10 % 3, i = 0; i < 3; ++i) {
    if (codec::converts_exactly(r.type, outs[(pick + i) % 3])) {
      r.out_type = outs[(pick + i) % 3];
      break;
    }
  }

  codec::set_tuning({std::size_t{1} << 16, std::size_t{1} << 20, std::size_t{1} << 18});
  const Answer one = decode(r, 1);
  codec::set_tuning({0, 0, 8});
  const Answer many = decode(r, 3);

  CHECK(one.status != Status::kNoMemory);
  CHECK(one.status == many.status);
  CHECK(one.made == many.made);
  CHECK(one.where == many.where);
  CHECK(one.reason == many.reason);
  CHECK(one.where <= r.stop);
  if (one.status == Status::kDeclined) CHECK(!one.reason.empty());
  if (one.made && one.status == Status::kOk) {
    CHECK(one.bytes == many.bytes);
    CHECK(one.bytes == 0 || std::memcmp(one.out.get(), many.out.get(), one.bytes) == 0);
  }
  return 0;
}
