// Base64 text; see base64.hpp. simdutf decodes; what is ours is where the
// quanta are and what a short decode means.
#include "base64.hpp"

#include <algorithm>

#if VELTRANE_HAVE_SIMDUTF
#include <simdutf.h>
#endif

namespace veltrane::codec::base64 {

bool available() noexcept { return VELTRANE_HAVE_SIMDUTF != 0; }

bool has_blanks(const char* first, const char* last) noexcept {
  // Blocks of 64 bytes with no early exit inside, so that the compiler
  // vectorises the test; the text is mostly read once, from memory.
  constexpr std::size_t kBlock = 64;
  const auto* p = reinterpret_cast<const unsigned char*>(first);
  const auto* end = reinterpret_cast<const unsigned char*>(last);
  while (static_cast<std::size_t>(end - p) >= kBlock) {
    unsigned low = 0;
    for (std::size_t i = 0; i < kBlock; ++i) low |= p[i] <= ' ' ? 1U : 0U;
    if (low != 0) return true;
    p += kBlock;
  }
  for (; p != end; ++p)
    if (*p <= ' ') return true;
  return false;
}

const char* skip_chars(const char* p, const char* last, std::uint64_t n) noexcept {
  // Most texts have no blanks: then the n-th character is n bytes on.
  if (static_cast<std::uint64_t>(last - p) >= n && !has_blanks(p, p + n))
    return p + static_cast<std::ptrdiff_t>(n);
  for (; n != 0; ++p) {
    if (p == last) return nullptr;
    if (!is_blank(static_cast<unsigned char>(*p))) --n;
  }
  return p;
}

Decoded decode(const char* first, const char* last, unsigned char* out,
               std::size_t room) noexcept {
#if VELTRANE_HAVE_SIMDUTF
  // Characters after the last whole quantum are left alone: a piece whose
  // count of characters was thrown off by a blank decodes short, never
  // into a quantum cut in two.
  std::size_t written = room;
  const simdutf::result r = simdutf::base64_to_binary_safe(
      first, static_cast<std::size_t>(last - first), reinterpret_cast<char*>(out), written,
      simdutf::base64_default, simdutf::last_chunk_handling_options::stop_before_partial);
  return {r.error == simdutf::error_code::SUCCESS, written};
#else
  (void)first;
  (void)last;
  (void)out;
  (void)room;
  return {false, 0};
#endif
}

const char* first_bad(const char* first, const char* last) noexcept {
  for (const char* p = first; p != last; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
    if (!letter && !is_blank(c)) return p;
  }
  return nullptr;
}

bool Stream::may_have_blanks() const noexcept {
  return has_blanks(first_, first_ + static_cast<std::ptrdiff_t>(4 * quanta_));
}

bool Stream::index() {
  marks_.clear();
  marks_.reserve(static_cast<std::size_t>(quanta_ / kStride) + 1);
  const char* p = first_;
  for (std::uint64_t q = 0;; q += kStride) {
    marks_.push_back(p);
    const std::uint64_t step = std::min(kStride, quanta_ - q);
    p = skip_chars(p, last_, 4 * step);
    if (p == nullptr) return false;
    if (q + step == quanta_) break;
  }
  marks_.push_back(p);  // the stream's end, past its last quantum
  indexed_ = true;
  return true;
}

const char* Stream::after(std::uint64_t q) const noexcept {
  if (!indexed_) return first_ + static_cast<std::ptrdiff_t>(4 * q);
  if (q == quanta_) return marks_.back();
  return skip_chars(marks_[static_cast<std::size_t>(q / kStride)], last_, 4 * (q % kStride));
}

}  // namespace veltrane::codec::base64
