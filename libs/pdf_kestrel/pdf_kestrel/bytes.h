#pragma once
// Byte helpers shared by the byte-level repairs.

#include <cstddef>
#include <cstdint>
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
