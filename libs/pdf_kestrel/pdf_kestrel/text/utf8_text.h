#pragma once
// UTF-8 text read as characters: its code points, its validity, and the prefix of its
// first characters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace pdf_kestrel {

// The prefix holding the first `n` characters (the whole text when it is shorter).
std::string_view truncate_chars(std::string_view text, std::size_t n);

// Code points of UTF-8 text; invalid bytes become U+FFFD.
std::vector<char32_t> utf8_code_points(std::string_view text);

// Where the whole eight-byte words of ASCII from `from` end: a run of ASCII is passed over
// eight bytes at a time, and the caller reads what is left of it byte by byte.
inline std::size_t skip_ascii_words(std::string_view text, std::size_t from) {
  while (from + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + from, 8);
    if (word & 0x8080808080808080ull) break;
    from += 8;
  }
  return from;
}

// How many bytes of an eight-byte word carry the mark 80 (every other bit clear), summed by a
// multiply into the top byte.
inline std::size_t count_byte_marks(std::uint64_t marks) {
  return static_cast<std::size_t>((((marks >> 7) & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56);
}

// How many bytes of `text` a test marks: eight at a time through `word_marks` (80 in each byte
// of a word it marks, every other bit clear), the tail byte by byte through `marked`.
template <class WordMarks, class Marked>
std::size_t count_marked_bytes(std::string_view text, WordMarks word_marks, Marked marked) {
  const char* p = text.data();
  std::size_t n = text.size(), count = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    count += count_byte_marks(word_marks(word));
  }
  for (; n > 0; ++p, --n) count += marked(static_cast<unsigned char>(*p)) ? 1 : 0;
  return count;
}

// 80 in each byte of an eight-byte word of ASCII that is a letter A-Z or a-z. Each byte is
// below 80, so adding to it never carries into the next: folded to lower case, a letter is at
// least 'a' (61) and below '{' (7B), and the two sums' top bits tell which.
inline std::uint64_t ascii_letter_marks(std::uint64_t word) {
  constexpr std::uint64_t kCase = 0x2020202020202020ull, kFromA = 0x1F1F1F1F1F1F1F1Full,
                          kFromBrace = 0x0505050505050505ull, kHighs = 0x8080808080808080ull;
  const std::uint64_t lower = word | kCase;
  return (lower + kFromA) & ~(lower + kFromBrace) & kHighs;
}

// Well-formed UTF-8 (an empty text is); runs of ASCII are passed eight bytes at a time.
bool is_valid_utf8(std::string_view text);

// Every byte below 80: the text is ASCII, and tests of characters may read it byte by byte.
// Read eight bytes at a time, since long texts are asked it before each character pass.
bool is_ascii_text(std::string_view text);

// ASCII without control characters other than tab, line feed and carriage return; eight bytes
// at a time.
bool is_plain_ascii_text(std::string_view text);

// How many words of an ASCII text (is_ascii_text) are parted by white space (9-13 and space),
// eight bytes at a time.
std::size_t count_ascii_words(std::string_view ascii);

// How many bytes of an ASCII text (is_ascii_text) are letters A-Z and a-z, eight at a time.
std::size_t count_ascii_letters(std::string_view ascii);

}  // namespace pdf_kestrel
