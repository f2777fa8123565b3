#pragma once
// UTF-8 helpers of the fonts library: texts are UTF-8 std::strings throughout.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/fonts/glyph_names.h"  // append_utf8
#include "pdf_kestrel/types.h"              // utf8_char_count

namespace pdf_kestrel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

constexpr bool is_scalar_value(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

std::string utf8_of(char32_t cp);

// The character at byte `i` (below bytes.size()), an invalid sequence (maximal
// invalid subpart) read as one U+FFFD; `i` moves past what was read.
char32_t next_char_lossy(std::string_view bytes, std::size_t& i);

// Calls `f` with each character as decode_utf8_lossy reads them, without building the string.
template <typename F>
void for_each_char_lossy(std::string_view bytes, F&& f) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) f(static_cast<char32_t>(bytes[i++]));
    else f(next_char_lossy(bytes, i));
  }
}

// Decodes UTF-8, each invalid sequence (maximal invalid subpart) replaced by one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
// decode_utf8_lossy(bytes).size() without the decoded copy.
std::size_t lossy_char_count(std::string_view bytes);
// Re-encodes the same text as UTF-8 with invalid sequences replaced.
std::string utf8_lossy(std::string_view bytes);

std::string encode_utf8(std::u32string_view text);

// Characters of a valid UTF-8 text (the library's own texts).
std::u32string chars_of(std::string_view utf8);

bool contains_replacement(std::string_view utf8);

// Whether a valid UTF-8 text holds a character in lo..hi, both in U+0080..U+FFFF
// with the same lead byte range; checked on the bytes.
bool has_char_in(std::string_view utf8, char32_t lo, char32_t hi);

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);

}  // namespace pdf_kestrel
