#include "pdf_kestrel/text/utf8_text.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

namespace pdf_kestrel {

std::vector<char32_t> utf8_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());  // one allocation: never fewer bytes than characters
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    i = static_cast<std::int32_t>(skip_ascii_words(text, static_cast<std::size_t>(i)));
    if (i >= n) break;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view truncate_chars(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t size = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::size_t taken = 0; taken < n && i < size; ++taken) {
    UChar32 c;
    U8_NEXT(s, i, size, c);
    (void)c;
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

bool is_ascii_text(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ull) == 0;
}

namespace {

bool is_plain_ascii_byte(unsigned char b) { return b < 0x80 && (b >= 0x20 || b == '\t' || b == '\n' || b == '\r'); }

}  // namespace

bool is_plain_ascii_text(std::string_view text) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull, kHighs = 0x8080808080808080ull;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // A top bit, or a byte below a space (the borrow test sees one exactly when there is one):
    // the word's bytes are then asked one by one, as tab, line feed and carriage return pass.
    if (((word & kHighs) | ((word - kSpaces) & ~word & kHighs)) == 0) continue;
    for (std::size_t k = 0; k < 8; ++k)
      if (!is_plain_ascii_byte(static_cast<unsigned char>(p[k]))) return false;
  }
  for (; n > 0; ++p, --n)
    if (!is_plain_ascii_byte(static_cast<unsigned char>(*p))) return false;
  return true;
}

namespace {

bool is_ascii_blank(char c) { return (c >= 9 && c <= 13) || c == ' '; }

// 80 in each byte of an ASCII word that is white space: a space, found as the zero byte of
// the word's difference with spaces (low seven bits plus 7F reach the top bit unless all are
// clear), or a byte of 9-13, whose sums with 77 and 72 differ in their top bit (below 80, no
// sum carries into the next byte).
std::uint64_t blank_marks(std::uint64_t word) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull, kLows = 0x7F7F7F7F7F7F7F7Full,
                          kFromTab = 0x7777777777777777ull, kPastReturn = 0x7272727272727272ull,
                          kHighs = 0x8080808080808080ull;
  const std::uint64_t apart = word ^ kSpaces;
  const std::uint64_t spaces = ~(((apart & kLows) + kLows) | apart | kLows);
  const std::uint64_t controls = (word + kFromTab) & ~(word + kPastReturn) & kHighs;
  return spaces | controls;
}

}  // namespace

std::size_t count_ascii_words(std::string_view ascii) {
  // A word starts at a byte that is not white space where the byte before it is, or the text
  // starts. The eight bytes before a word's are read as a word of their own.
  const char* p = ascii.data();
  const std::size_t n = ascii.size();
  if (n == 0) return 0;
  std::size_t words = is_ascii_blank(p[0]) ? 0 : 1, i = 1;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t here, before;
    std::memcpy(&here, p + i, 8);
    std::memcpy(&before, p + i - 1, 8);
    words += count_byte_marks(~blank_marks(here) & blank_marks(before) & 0x8080808080808080ull);
  }
  for (; i < n; ++i) words += !is_ascii_blank(p[i]) && is_ascii_blank(p[i - 1]);
  return words;
}

std::size_t count_ascii_letters(std::string_view ascii) {
  return count_marked_bytes(ascii, ascii_letter_marks, [](unsigned char b) {
    const auto lower = static_cast<unsigned char>(b | 0x20);
    return lower >= 'a' && lower <= 'z';
  });
}

}  // namespace pdf_kestrel
