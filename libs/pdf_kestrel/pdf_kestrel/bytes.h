#pragma once
// Byte helpers shared by the byte-level repairs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace pdf_kestrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// White space of the file structure: exactly 09, 0A, 0C, 0D, 20 (not 0B, not NUL).
constexpr bool is_file_space(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

// White space inside content streams also counts NUL.
constexpr bool is_content_space(std::uint8_t b) { return b == 0x00 || is_file_space(b); }

constexpr bool is_delimiter(std::uint8_t b) {
  return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}' || b == '/' ||
         b == '%';
}

constexpr bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// The first position from `at` that holds a backslash or a parenthesis, or the size: the plain
// stretches of a literal string are passed eight bytes at a time (a word holds the byte looked
// for exactly when its difference with that byte repeated holds a zero byte, which the borrow
// test tells).
inline std::size_t next_string_mark(ByteView bytes, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto has_zero_byte = [](std::uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; };
  while (at + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    if (has_zero_byte(word ^ (kOnes * '\\')) || has_zero_byte(word ^ (kOnes * '(')) || has_zero_byte(word ^ (kOnes * ')')))
      break;
    at += 8;
  }
  while (at < bytes.size() && bytes[at] != '\\' && bytes[at] != '(' && bytes[at] != ')') ++at;
  return at;
}

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Position of `needle` at or after `from`, or npos.
inline std::size_t find_bytes(ByteView hay, std::string_view needle, std::size_t from = 0) {
  return as_text(hay).find(needle, from);
}
inline std::size_t rfind_bytes(ByteView hay, std::string_view needle, std::size_t before = std::string_view::npos) {
  return as_text(hay).rfind(needle, before);
}

}  // namespace pdf_kestrel
