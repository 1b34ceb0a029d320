// Base64 text as the XML files hold it: groups of four characters
// ("quanta", three bytes each) that blanks may separate anywhere, decoded
// by simdutf. A stream is found by counting quanta, never by looking for
// '=': the header's length fixes where its stream ends. No Python here;
// the C++ tests and the fuzzer link this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrane::codec::base64 {

// Whether this build has a base64 decoder (simdutf was found).
bool available() noexcept;

// The blanks a text may hold between any two characters: XML's white space
// and the form feed, which the decoder also skips.
inline bool is_blank(unsigned char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Just past the n-th character from `p` on that is not a blank (p itself
// when n is 0), or nullptr when the text ends at `last` first.
const char* skip_chars(const char* p, const char* last, std::uint64_t n) noexcept;

// The first character of [first, last) that is neither a blank nor of the
// alphabet ('=' is not), or nullptr. Where a piece that failed is bad, told
// the same however the text is cut into pieces.
const char* first_bad(const char* first, const char* last) noexcept;

// Whether [first, last) holds a byte that may be a blank. Fast, and
// conservative: control characters count too.
bool has_blanks(const char* first, const char* last) noexcept;

// How a decode of a piece of text went; first_bad() says where it failed.
struct Decoded {
  bool ok;            // every whole quantum decoded
  std::size_t bytes;  // the bytes written
};

// Decodes the whole quanta of [first, last), blanks skipped, into `out`,
// which has room for `room` bytes and never gets more. Padding is taken
// only at the end of the piece; characters after the last whole quantum
// are not decoded.
Decoded decode(const char* first, const char* last, unsigned char* out, std::size_t room) noexcept;

// A stream of `quanta` quanta from `first` on, in a text that ends at
// `last` at the latest. Until index() is called, the stream is taken to
// hold no blanks, and quantum q ends at first + 4 (q + 1); a decode that
// gives fewer bytes than its quanta make shows that guess wrong.
class Stream {
 public:
  Stream() = default;
  Stream(const char* first, const char* last, std::uint64_t quanta) noexcept
      : first_(first), last_(last), quanta_(quanta) {}

  std::uint64_t quanta() const noexcept { return quanta_; }
  const char* first() const noexcept { return first_; }
  bool indexed() const noexcept { return indexed_; }

  // Whether the text may hold the stream: at least 4 characters a quantum.
  bool fits() const noexcept { return static_cast<std::uint64_t>(last_ - first_) / 4 >= quanta_; }
  // Whether the guess of no blanks could be wrong.
  bool may_have_blanks() const noexcept;

  // Marks where the quanta are in a text with blanks, in one pass; false
  // when the text ends first. Throws std::bad_alloc.
  bool index();

  // Just past quantum q - 1 (first for q == 0), for q <= quanta().
  const char* after(std::uint64_t q) const noexcept;
  const char* end() const noexcept { return after(quanta_); }

 private:
  // Every kStride-th quantum's end is marked; any other is found from the
  // mark before it, at most 4 * kStride characters on.
  static constexpr std::uint64_t kStride = 1024;
  const char* first_ = nullptr;
  const char* last_ = nullptr;
  std::uint64_t quanta_ = 0;
  bool indexed_ = false;
  std::vector<const char*> marks_;
};

}  // namespace veltrane::codec::base64
