// Fixed-width values from a file's bytes into an array's storage: the byte
// swap of the other byte order and the widening to the array's type fused
// into one copy. No Python here; both extensions and the C++ tests link it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace veltrane::codec {

// The value types of the files, by NumPy's character codes: 'b' 'B' 'h' 'H'
// 'i' 'I' 'q' 'Q' the integers, 'f' float32, 'd' float64.
constexpr std::size_t type_size(char type) noexcept {
  switch (type) {
    case 'b':
    case 'B':
      return 1;
    case 'h':
    case 'H':
      return 2;
    case 'i':
    case 'I':
    case 'f':
      return 4;
    case 'q':
    case 'Q':
    case 'd':
      return 8;
    default:
      return 0;
  }
}

template <class T>
inline T byte_swapped(T v) noexcept {
  using U = std::make_unsigned_t<
      std::conditional_t<std::is_floating_point_v<T>,
                         std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>;
  U u;
  std::memcpy(&u, &v, sizeof u);
  if constexpr (sizeof(U) == 2) u = __builtin_bswap16(u);
  if constexpr (sizeof(U) == 4) u = __builtin_bswap32(u);
  if constexpr (sizeof(U) == 8) u = __builtin_bswap64(u);
  std::memcpy(&v, &u, sizeof u);
  return v;
}

// A value as the number it holds: a signed byte by its bits, which are no
// character.
template <class T>
constexpr auto number(T v) noexcept {
  if constexpr (std::is_same_v<T, std::int8_t>) {
    const int u = std::bit_cast<std::uint8_t>(v);
    return u < 128 ? u : u - 256;
  } else {
    return v;
  }
}

// n values of type In at `in` (any alignment), swapped when `swap`, into
// out[0..n) as Out. The loop is plain so that the compiler vectorises it.
template <class In, class Out>
inline void convert_run(const unsigned char* in, std::size_t n, bool swap, Out* out) noexcept {
  if constexpr (std::is_same_v<In, Out> || sizeof(In) == 1) {
    if (!swap || sizeof(In) == 1) {
      if constexpr (std::is_same_v<In, Out>) {
        std::memcpy(out, in, n * sizeof(In));
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          In v;
          std::memcpy(&v, in + i, 1);
          out[i] = static_cast<Out>(number(v));
        }
      }
      return;
    }
  }
  if (swap) {
    for (std::size_t i = 0; i < n; ++i) {
      In v;
      std::memcpy(&v, in + i * sizeof(In), sizeof(In));
      out[i] = static_cast<Out>(number(byte_swapped(v)));
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      In v;
      std::memcpy(&v, in + i * sizeof(In), sizeof(In));
      out[i] = static_cast<Out>(number(v));
    }
  }
}

// f(T{}) for the value type T of a type code; false for an unknown code.
template <class F>
inline bool with_type(char type, F&& f) noexcept {
  switch (type) {
    case 'b':
      f(std::int8_t{});
      return true;
    case 'B':
      f(std::uint8_t{});
      return true;
    case 'h':
      f(std::int16_t{});
      return true;
    case 'H':
      f(std::uint16_t{});
      return true;
    case 'i':
      f(std::int32_t{});
      return true;
    case 'I':
      f(std::uint32_t{});
      return true;
    case 'q':
      f(std::int64_t{});
      return true;
    case 'Q':
      f(std::uint64_t{});
      return true;
    case 'f':
      f(float{});
      return true;
    case 'd':
      f(double{});
      return true;
    default:
      return false;
  }
}

// Whether convert() takes values of `from` into `to`: the same type, or a
// type that holds every value exactly (float32 and the integers of up to 32
// bits into 'd'; signed and unsigned integers into a wider signed 'q' or
// 'i').
constexpr bool converts_exactly(char from, char to) noexcept {
  const std::size_t fs = type_size(from), ts = type_size(to);
  if (fs == 0 || ts == 0) return false;
  if (from == to) return true;
  if (to == 'd') return from == 'f' || (from != 'q' && from != 'Q');
  if (to == 'q') return from != 'f' && from != 'd' && from != 'Q';
  if (to == 'i') return fs < 4 && from != 'f';
  return false;
}

// n values of `in_type` into `out` as `out_type`, where converts_exactly()
// says so; false, and nothing written, for any other pair.
inline bool convert(const unsigned char* in, std::size_t n, char in_type, bool swap, char out_type,
                    void* out) noexcept {
  if (!converts_exactly(in_type, out_type)) return false;
  return with_type(out_type, [&](auto out_tag) {
    using Out = decltype(out_tag);
    with_type(in_type, [&](auto in_tag) {
      convert_run<decltype(in_tag), Out>(in, n, swap, static_cast<Out*>(out));
    });
  });
}

// As convert() into float64, from any of the types: the 64-bit integers,
// which float64 cannot always hold, are rounded to nearest as a C cast (and
// NumPy's astype) rounds them. Points and coordinates are float64 whatever
// a file declares. False, and nothing written, for an unknown type.
inline bool convert_to_double(const unsigned char* in, std::size_t n, char in_type, bool swap,
                              double* out) noexcept {
  return with_type(in_type,
                   [&](auto in_tag) { convert_run<decltype(in_tag), double>(in, n, swap, out); });
}

}  // namespace veltrane::codec
