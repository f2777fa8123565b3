// libc++ 19 no longer has the generic std::char_traits, and qpdf 11.3 keeps bytes in
// std::basic_string<unsigned char>. Forced into qpdf's C++ sources for the WebAssembly build.
#pragma once
#ifdef __cplusplus
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <ios>
#include <string>

// Supplies the operations a string of unsigned char needs to compare, search, copy and fill its
// bytes. Elements are ordered by their unsigned value, and bytes convert to a wider integer type
// so that the end marker stays distinct from all of them. The specialization must be visible
// before anything instantiates these traits.
template <>
struct std::char_traits<unsigned char> {
  using char_type = unsigned char;
  using int_type = unsigned int;
  using off_type = std::streamoff;
  using pos_type = std::streampos;
  using state_type = std::mbstate_t;

  static constexpr void assign(char_type& a, const char_type& b) noexcept { a = b; }
  static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
  static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
  // Bytes of 0x80 and above sort after ASCII: 0x7f against 0x80 gives -1. A count of zero compares
  // equal.
  static constexpr int compare(const char_type* a, const char_type* b, std::size_t n) {
    for (; n; --n, ++a, ++b) {
      if (*a < *b) return -1;
      if (*b < *a) return 1;
    }
    return 0;
  }
  // Stops at the first zero byte, so 25 00 41 00 has length 1; binary data needs an explicit
  // length.
  static constexpr std::size_t length(const char_type* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
  }
  static constexpr const char_type* find(const char_type* s, std::size_t n, const char_type& c) {
    for (; n; --n, ++s)
      if (*s == c) return s;
    return nullptr;
  }
  static char_type* move(char_type* d, const char_type* s, std::size_t n) {
    // The ranges may overlap here, unlike in copy. The test keeps null pointers away from the C
    // function when there is nothing to move.
    if (n) std::memmove(d, s, n);
    return d;
  }
  static char_type* copy(char_type* d, const char_type* s, std::size_t n) {
    if (n) std::memcpy(d, s, n);
    return d;
  }
  static char_type* assign(char_type* d, std::size_t n, char_type c) {
    if (n) std::memset(d, c, n);
    return d;
  }
  static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
  static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
  static constexpr int_type to_int_type(char_type c) noexcept { return c; }
  static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
  // Converts to the largest unsigned value, so byte 0xff, which becomes 255, is not mistaken for
  // the end.
  static constexpr int_type eof() noexcept { return static_cast<int_type>(-1); }
};
#endif
