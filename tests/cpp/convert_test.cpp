// codec/convert.hpp: the byte swap and the widening of file values, by type
// pair, against values written out byte by byte.
#include "codec/convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using veltrane::codec::convert;
using veltrane::codec::convert_to_double;
using veltrane::codec::converts_exactly;

// The bytes of `v` most significant first, as BINARY files hold them.
template <class T>
std::vector<unsigned char> big_endian(std::initializer_list<T> values) {
  std::vector<unsigned char> out;
  for (T v : values) {
    // Copies the value's native bytes, then reverses them only on a little-endian host, so the
    // int16 0x1234 always comes out as 0x12 then 0x34.
    std::array<unsigned char, sizeof(T)> b{};
    std::memcpy(b.data(), &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::little) std::reverse(b.begin(), b.end());
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The test data is big-endian. On a little-endian host `convert` must reverse each value's bytes,
// and on a big-endian host it must leave them as they are.
constexpr bool kSwap = std::endian::native == std::endian::little;

// The same type letter on both sides checks the 2-, 4- and 8-byte swaps with no widening mixed in.
TEST(Convert, SwapsEachWidthIntoItsOwnType) {
  auto in16 = big_endian<std::int16_t>({-2, 0x1234});
  std::int16_t out16[2];
  ASSERT_TRUE(convert(in16.data(), 2, 'h', kSwap, 'h', out16));
  EXPECT_EQ(out16[0], -2);
  EXPECT_EQ(out16[1], 0x1234);
  auto in32 = big_endian<float>({1.5F, -0.0F});
  float out32[2];
  ASSERT_TRUE(convert(in32.data(), 2, 'f', kSwap, 'f', out32));
  EXPECT_EQ(out32[0], 1.5F);
  // `signbit` is used because -0.0F compares equal to 0.0F, so only the sign shows whether the
  // swap kept the top byte.
  EXPECT_TRUE(std::signbit(out32[1]));
  auto in64 = big_endian<std::uint64_t>({0x0102030405060708ULL});
  std::uint64_t out64;
  ASSERT_TRUE(convert(in64.data(), 1, 'Q', kSwap, 'Q', &out64));
  EXPECT_EQ(out64, 0x0102030405060708ULL);
}

// Signed sources must sign-extend, so int8 -1 stays -1. Unsigned sources must zero-extend, so
// uint32 0xFFFFFFFF becomes 4294967295, not -1.
TEST(Convert, WidensWhatItHoldsExactly) {
  auto bytes = big_endian<std::int8_t>({-1, 127});
  std::int64_t q[2];
  double d[2];
  ASSERT_TRUE(convert(bytes.data(), 2, 'b', kSwap, 'q', q));
  ASSERT_TRUE(convert(bytes.data(), 2, 'b', kSwap, 'd', d));
  EXPECT_EQ(q[0], -1);
  EXPECT_EQ(d[0], -1.0);
  EXPECT_EQ(q[1], 127);
  auto u32 = big_endian<std::uint32_t>({0xFFFFFFFFU});
  ASSERT_TRUE(convert(u32.data(), 1, 'I', kSwap, 'q', q));
  EXPECT_EQ(q[0], 0xFFFFFFFFLL);
  auto f = big_endian<float>({0.1F});
  ASSERT_TRUE(convert(f.data(), 1, 'f', kSwap, 'd', d));
  // The widened float keeps the float's own value, which is not the double nearest 0.1.
  EXPECT_EQ(d[0], static_cast<double>(0.1F));
}

// The false pairs are 64-bit integers to double (above 2^53), double to float, uint64 to int64,
// int32 to int16, float to int64, and the unrecognised letter 'x'. The true pairs fit wholly in
// the target.
TEST(Convert, RefusesPairsThatLoseValuesAndWritesNothing) {
  struct Pair {
    char from, to;
    bool exact;
  };
  for (Pair p :
       {Pair{'q', 'd', false}, Pair{'Q', 'd', false}, Pair{'d', 'f', false}, Pair{'Q', 'q', false},
        Pair{'i', 'h', false}, Pair{'f', 'q', false}, Pair{'x', 'x', false}, Pair{'i', 'd', true},
        Pair{'H', 'i', true}, Pair{'I', 'q', true}, Pair{'d', 'd', true}}) {
    EXPECT_EQ(converts_exactly(p.from, p.to), p.exact) << p.from << " -> " << p.to;
  }
  auto in = big_endian<std::int64_t>({7});
  double out = 3.0;
  // A refused pair returns false and must leave the output untouched, still 3.0.
  EXPECT_FALSE(convert(in.data(), 1, 'q', kSwap, 'd', &out));
  EXPECT_EQ(out, 3.0);
}

// `convert_to_double` takes the 64-bit pairs that `convert` refuses and rounds to nearest. 2^53+1
// lies halfway between 2^53 and 2^53+2 and goes to the even one, 2^53. 2^64-1 rounds up to 2^64.
TEST(ConvertToDouble, RoundsSixtyFourBitIntegersToNearest) {
  constexpr std::int64_t kOdd = (std::int64_t{1} << 53) + 1;  // halfway: ties to even
  auto q = big_endian<std::int64_t>({kOdd, -kOdd});
  double d[2];
  ASSERT_TRUE(convert_to_double(q.data(), 2, 'q', kSwap, d));
  EXPECT_EQ(d[0], 9007199254740992.0);
  EXPECT_EQ(d[1], -9007199254740992.0);
  auto u = big_endian<std::uint64_t>({std::numeric_limits<std::uint64_t>::max()});
  ASSERT_TRUE(convert_to_double(u.data(), 1, 'Q', kSwap, d));
  EXPECT_EQ(d[0], 18446744073709551616.0);
  // An unknown type letter returns false.
  EXPECT_FALSE(convert_to_double(u.data(), 1, '?', kSwap, d));
}

}  // namespace
