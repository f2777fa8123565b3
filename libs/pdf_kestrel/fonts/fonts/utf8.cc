/*
 * Converts between UTF-8 and code points and answers small questions about characters. Decoding
 * and counting share one lossy reader, so their lengths agree.
 */
#include "fonts/utf8.h"

#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {

std::string utf8_of(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Each character uses up at least one byte, so the byte count is enough room.
  out.reserve(bytes.size());
  for_each_char_lossy(bytes, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::size_t lossy_char_count(std::string_view bytes) {
  std::size_t n = 0;
  for_each_char_lossy(bytes, [&](char32_t) { ++n; });
  return n;
}

std::string encode_utf8(std::u32string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char32_t c : text) append_utf8(s, c);
  return s;
}

std::string utf8_lossy(std::string_view bytes) { return encode_utf8(decode_utf8_lossy(bytes)); }

std::u32string chars_of(std::string_view utf8) { return decode_utf8_lossy(utf8); }

// A U+FFFD that was really in the text matches as well.
bool contains_replacement(std::string_view utf8) { return utf8.find("\xEF\xBF\xBD") != std::string_view::npos; }

bool has_char_in(std::string_view utf8, char32_t lo, char32_t hi) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Runs of ASCII are passed over whole: no ASCII byte starts a character looked for.
    i = pdf_kestrel::skip_ascii_words(utf8, i);
    if (i >= utf8.size()) break;
    const unsigned char b = p[i];
    // Skips ASCII and continuation bytes, so the loop can advance by single bytes after a lead
    // byte.
    if (b < 0xC2) continue;
    char32_t c = 0;
    // For C3 A9 this gives (3 << 6) | 0x29 = 0xE9. Four-byte characters are passed over.
    if (b < 0xE0 && i + 1 < utf8.size()) c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
    else if (b < 0xF0 && i + 2 < utf8.size()) c = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    else continue;
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

// The zero width space U+200B is not included: the range stops at U+200A.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace pdf_kestrel
