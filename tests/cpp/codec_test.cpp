// Table-driven tests of the codecs' header checks and base64 streams: each
// verdict of check_plain, check_block_count and read_blocks with its exact
// message, the limits of what compressed bytes can make, and where the
// quanta of a text with blanks lie. The decode as a whole is tested from
// Python (tests/python/test_xml_codec.py) against the libraries' own
// encoders and the VTK library's files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base64.hpp"
#include "header.hpp"

namespace codec = veltrane::codec;
namespace b64 = veltrane::codec::base64;
using codec::Compressor;
using codec::Expected;
using codec::Room;

namespace {

// The largest 64-bit value, used where a sum or product would overflow, so the code must saturate
// or decline instead of wrapping.
constexpr std::uint64_t kMax = UINT64_MAX;

// Header integers as a little-endian writer lays them out.
std::vector<unsigned char> ints(const std::vector<std::uint64_t>& values, bool wide) {
  // Lowest byte first, four or eight bytes per value: ints({0x0102}, false) gives 02 01 00 00.
  std::vector<unsigned char> out;
  for (std::uint64_t v : values)
    for (int i = 0; i < (wide ? 8 : 4); ++i)
      out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return out;
}

// The same eight bytes read four ways: the width picks 4 or 8 of them, and the order flag picks
// which end is most significant.
TEST(HeaderInt, ReadsEitherWidthInEitherOrder) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(codec::header_int(bytes, false, false), 0x04030201U);
  EXPECT_EQ(codec::header_int(bytes, false, true), 0x01020304U);
  EXPECT_EQ(codec::header_int(bytes, true, false), 0x0807060504030201ULL);
  EXPECT_EQ(codec::header_int(bytes, true, true), 0x0102030405060708ULL);
}

// most_made(codec, n) bounds what n compressed bytes can make: 10 bytes give 10 uncompressed,
// 10320 from zlib and 2550 from LZ4, the limits read_blocks below declines one byte past.
TEST(MostMade, BoundsEachCodecAndSaturates) {
  EXPECT_EQ(codec::most_made(Compressor::kNone, 10), 10U);
  EXPECT_EQ(codec::most_made(Compressor::kZlib, 10), 10320U);
  EXPECT_EQ(codec::most_made(Compressor::kLz4, 10), 2550U);
  EXPECT_GE(codec::most_made(Compressor::kLzma, 6), std::uint64_t{1} << 21);
  EXPECT_LT(codec::most_made(Compressor::kLzma, 6), (std::uint64_t{1} << 21) + 6);
  // kMax / 100 times any of these ratios overflows 64 bits; the bound must stop at kMax, not wrap
  // to a small number that a huge header would fit under.
  for (Compressor c : {Compressor::kZlib, Compressor::kLz4, Compressor::kLzma})
    EXPECT_EQ(codec::most_made(c, kMax / 100), kMax) << codec::name(c);
}

// n is the byte count a header declares; want is the value size and the expected count, -1 for
// any; room is the bytes left and whether they are base64 text; why is the exact message, empty
// when accepted.
struct PlainCase {
  std::uint64_t n;
  Expected want;
  Room room;
  const char* why;
};

TEST(CheckPlain, HoldsTheCountAgainstValuesAndRoom) {
  // 40 bytes of 4-byte values are the 10 expected, in exactly 40 bytes of room; -1 takes any whole
  // count; 0 bytes with 0 expected is an empty array. In the last case, 2^64 - 8 bytes are 2^61 -
  // 1 eight-byte values.
  const PlainCase cases[] = {
      {40, {4, 10}, {40, false}, ""},
      {40, {4, -1}, {1000, true}, ""},
      {0, {8, 0}, {0, false}, ""},
      {41,
       {4, -1},
       {100, false},
       "the header declares 41 bytes, not a whole number of 4-byte values"},
      {40, {4, 9}, {100, false}, "the header declares 10 values where 9 belong"},
      {40, {8, -1}, {39, false}, "the header declares 40 bytes, 39 are left"},
      {40,
       {8, -1},
       {39, true},
       "the header declares 40 bytes, the base64 text left holds at most 39"},
      // The values first: a count that cannot be right says more than the room.
      {kMax - 7,
       {8, 3},
       {10, false},
       "the header declares 2305843009213693951 values where 3 belong"},
  };
  for (const auto& c : cases) EXPECT_EQ(codec::check_plain(c.n, c.want, c.room), c.why) << c.n;
}

// At 4 bytes a size, 10 sizes fill 40 bytes exactly and 11 need 44; kMax sizes of 8 bytes overflow
// a 64-bit product and must still be declined.
TEST(CheckBlockCount, KeepsTheListInsideTheRoom) {
  EXPECT_EQ(codec::check_block_count(10, 4, {40, false}), "");
  EXPECT_EQ(codec::check_block_count(11, 4, {40, false}),
            "the header lists 11 blocks, more than the bytes left can hold");
  EXPECT_EQ(codec::check_block_count(kMax, 8, {kMax, true}),
            "the header lists 18446744073709551615 blocks, more than the base64 text left can "
            "hold");
}

struct BlocksCase {
  std::vector<std::uint64_t> header;  // blocks, block size, last, sizes...
  Compressor codec;
  Expected want;
  std::uint64_t left;
  const char* why;
};

// 2 blocks of 100 with a last of 50 make 150 bytes, 75 two-byte values, from 30 + 20 packed bytes,
// all 50 left. A last size of 0 means a full last block: only so do 3 blocks of kMax / 2 pass 2^64
// bytes.
TEST(ReadBlocks, ChecksEverySizeBeforeAnyAllocation) {
  const BlocksCase cases[] = {
      {{2, 100, 50, 30, 20}, Compressor::kZlib, {2, 75}, 50, ""},
      {{2, 100, 0, 30, 20}, Compressor::kZlib, {4, -1}, 50, ""},
      {{0, 32768, 0}, Compressor::kLz4, {8, 0}, 0, ""},
      {{1, 0, 0, 5}, Compressor::kZlib, {1, -1}, 5, "the header declares blocks of 0 bytes"},
      {{1, 100, 101, 5},
       Compressor::kZlib,
       {1, -1},
       5,
       "the header's last block holds 101 bytes, more than its block size 100"},
      {{2, 100, 0, 30, 21},
       Compressor::kZlib,
       {1, -1},
       50,
       "block sizes add up to 51 bytes, 50 are left"},
      {{2, 100, 0, kMax, 2},
       Compressor::kZlib,
       {1, -1},
       kMax,
       "block sizes add up to more than 18446744073709551615 bytes, 18446744073709551615 are "
       "left"},
      {{3, kMax / 2, 0, 1, 1, 1},
       Compressor::kZlib,
       {1, -1},
       3,
       "the header asks for more than 18446744073709551615 bytes"},
      {{2, 100, 50, 30, 20},
       Compressor::kZlib,
       {4, -1},
       50,
       "the header declares 150 bytes, not a whole number of 4-byte values"},
      {{2, 100, 50, 30, 20},
       Compressor::kZlib,
       {2, 74},
       50,
       "the header declares 75 values where 74 belong"},
      {{1, 2551, 0, 10},
       Compressor::kLz4,
       {1, -1},
       10,
       "the header asks for 2551 bytes, more than 10 bytes of LZ4 data can hold"},
      {{1, 10321, 0, 10},
       Compressor::kZlib,
       {1, -1},
       10,
       "the header asks for 10321 bytes, more than 10 bytes of zlib data can hold"},
      {{1, 10320, 0, 10}, Compressor::kZlib, {1, -1}, 10, ""},
  };
  // Every case runs with 32- and 64-bit header integers, always little-endian.
  for (bool wide : {false, true}) {
    for (const auto& c : cases) {
      bool fits = true;
      for (std::uint64_t v : c.header) fits = fits && (wide || v <= UINT32_MAX);
      if (!fits) continue;  // a 32-bit header cannot hold the 64-bit cases
      const auto bytes = ints(c.header, wide);
      codec::Blocks blocks;
      EXPECT_EQ(
          codec::read_blocks(bytes.data(), wide, false, c.codec, c.want, {c.left, false}, blocks),
          c.why)
          << c.header[0] << " " << c.header[1] << (wide ? " wide" : "");
    }
  }
}

// 3 blocks of 64 with a last of 10 unpack to 64 + 64 + 10 = 138 bytes, 69 two-byte values; packed
// sizes 7, 9 and 4 give offsets 0, 7, 16, 20 and fill the 20 bytes of room.
TEST(ReadBlocks, GivesEachBlockItsPlace) {
  const auto bytes = ints({3, 64, 10, 7, 9, 4}, true);
  codec::Blocks b;
  ASSERT_EQ(
      codec::read_blocks(bytes.data(), true, false, Compressor::kLzma, {2, 69}, {20, false}, b),
      "");
  EXPECT_EQ(b.count, 3U);
  EXPECT_EQ(b.total, 138U);
  EXPECT_EQ(b.at, (std::vector<std::uint64_t>{0, 7, 16, 20}));
  EXPECT_EQ(b.packed(1), 9U);
  EXPECT_EQ(b.unpacked(1), 64U);
  EXPECT_EQ(b.unpacked(2), 10U);
  EXPECT_EQ(b.packed_total(), 20U);
}

// -- base64 -------------------------------------------------------------------

TEST(SkipChars, CountsAllButBlanks) {
  // The non-blanks a, b, c, d, e stand at 0, 1, 5, 8 and 11. Skipping n of them gives the pointer
  // just past the nth, so 3 lands at 6 and 5 at the end; 6, more than there are, gives nullptr;
  // form feed counts as a blank.
  const std::string text = "ab \n\tc\r\fd  e";
  const char* first = text.data();
  const char* last = first + text.size();
  EXPECT_EQ(b64::skip_chars(first, last, 0), first);
  EXPECT_EQ(b64::skip_chars(first, last, 2), first + 2);
  EXPECT_EQ(b64::skip_chars(first, last, 3), first + 6);
  EXPECT_EQ(b64::skip_chars(first, last, 5), last);
  EXPECT_EQ(b64::skip_chars(first, last, 6), nullptr);
}

// One newline at the first, last and either side of the 64th character; the search over [0, i)
// must stop short of it and find none.
TEST(HasBlanks, FindsABlankAnywhereInLongText) {
  std::string text(300, 'A');
  EXPECT_FALSE(b64::has_blanks(text.data(), text.data() + text.size()));
  for (std::size_t i : {0, 63, 64, 200, 299}) {
    std::string t = text;
    t[i] = '\n';
    EXPECT_TRUE(b64::has_blanks(t.data(), t.data() + t.size())) << i;
    EXPECT_FALSE(b64::has_blanks(t.data(), t.data() + i)) << i;
  }
}

// after(q) must give what skip_chars gives for 4q characters counted one by one, on each side of
// the mark at 1024 and at both ends.
TEST(Stream, FindsQuantaPastBlanks) {
  // 3000 quanta, a blank after every 7th character: marks every 1024th
  // quantum, the rest found from the mark before them.
  std::string text;
  for (int q = 0; q < 3000; ++q) {
    for (char c : std::string("QUJD")) {
      text += c;
      if (text.size() % 8 == 7) text += ' ';
    }
  }
  const char* first = text.data();
  b64::Stream s(first, first + text.size(), 3000);
  ASSERT_TRUE(s.fits());
  EXPECT_TRUE(s.may_have_blanks());
  ASSERT_TRUE(s.index());
  for (std::uint64_t q : {0ULL, 1ULL, 1023ULL, 1024ULL, 1025ULL, 2999ULL, 3000ULL}) {
    const char* at = s.after(q);
    EXPECT_EQ(at, b64::skip_chars(first, first + text.size(), 4 * q)) << q;
  }
  EXPECT_EQ(s.end(), first + text.size());
  // 3001 quanta are one more than the text holds, so index() fails.
  b64::Stream longer(first, first + text.size(), 3001);
  EXPECT_FALSE(longer.index());
}

// "QUJD RA==" gives 4 bytes; "QUJD RA" drops its two-character partial quantum and gives 3. Three
// bytes of room are too few for 4, so the decode is not ok, and '*' lies outside the alphabet.
TEST(Decode, TakesWholeQuantaOnly) {
  if (!b64::available()) GTEST_SKIP() << "built without simdutf";
  unsigned char out[16];
  const std::string good = "QUJD RA==";
  b64::Decoded d = b64::decode(good.data(), good.data() + good.size(), out, sizeof out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, 4U);
  EXPECT_EQ(std::memcmp(out, "ABCD", 4), 0);
  // A quantum cut short is left out, not decoded in part.
  const std::string cut = "QUJD RA";
  d = b64::decode(cut.data(), cut.data() + cut.size(), out, sizeof out);
  EXPECT_EQ(d.bytes, 3U);
  // Never more than the room.
  d = b64::decode(good.data(), good.data() + good.size(), out, 3);
  EXPECT_FALSE(d.ok);
  EXPECT_LE(d.bytes, 3U);
  const std::string bad = "QUJD R*==";
  EXPECT_FALSE(b64::decode(bad.data(), bad.data() + bad.size(), out, sizeof out).ok);
}

// first_bad stops at the first character that is neither a blank nor in the alphabet: '=' is one,
// so the range before it gives nullptr, and byte 0x80 at index 2 is another.
TEST(FirstBad, SkipsBlanksAndTheAlphabet) {
  const std::string text = "az AZ\n09+/\t\r\f=x";
  const char* first = text.data();
  EXPECT_EQ(b64::first_bad(first, first + text.size()), first + text.find('='));
  EXPECT_EQ(b64::first_bad(first, first + text.find('=')), nullptr);
  const std::string odd = "AB\x80" "C";
  EXPECT_EQ(b64::first_bad(odd.data(), odd.data() + odd.size()), odd.data() + 2);
}

}  // namespace
