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
inline char32_t next_char_lossy(std::string_view bytes, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char b = p[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacementChar;
  }
  std::size_t j = i + 1;
  bool ok = true;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= n) {
      ok = false;
      break;
    }
    const unsigned char c = p[j];
    const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (c < l || c > h) {
      ok = false;
      break;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i = j;
  return ok ? cp : kReplacementChar;
}

// Calls `f` with each character as decode_utf8_lossy reads them, without building the string.
template <typename F>
void for_each_char_lossy(std::string_view bytes, F&& f) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) f(static_cast<char32_t>(bytes[i++]));
    else f(next_char_lossy(bytes, i));
  }
}

// The first and the last character of non-empty text as decode_utf8_lossy reads them,
// without decoding the rest. A byte outside 80-BF is never read as part of the character
// before it, so the reading back starts at the last such byte.
inline char32_t first_char_lossy(std::string_view bytes) {
  std::size_t i = 0;
  return next_char_lossy(bytes, i);
}
inline char32_t last_char_lossy(std::string_view bytes) {
  std::size_t i = bytes.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) --i;
  char32_t c = kReplacementChar;
  while (i < bytes.size()) c = next_char_lossy(bytes, i);
  return c;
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
