#pragma once
// Small pure text helpers shared across the package.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/text/char_classes.h"

namespace pdf_kestrel {

// Drops stray controls and invisible joiners, expands ligatures, turns typographic spaces into U+0020.
std::string normalize_text(std::string_view text);
// A PDF text string: UTF-16 after a byte-order mark (FE FF or FF FE), otherwise PDFDocEncoding.
std::string decode_pdf_text_string(ByteView bytes);
bool is_page_number_text(std::string_view text);
bool is_page_number_line(std::string_view text);
bool is_letter(char32_t c);
// Right-to-left dominant: some letters are right to left and fewer letters are neither
// right to left nor CJK.
bool text_is_rtl_dominant(std::string_view text);
// Adds the text's right-to-left letters and its letters that are neither right to left nor CJK.
struct RtlLetterCount {
  std::size_t rtl = 0, other = 0;
  // The letters counted read right to left: some are, and fewer are of other scripts.
  bool reads_right_to_left() const { return rtl > 0 && other < rtl; }
};
void count_rtl_letters(std::string_view text, RtlLetterCount& count);
bool contains_rtl(std::string_view text);
bool has_two_rtl_letters(std::string_view text);
std::vector<std::string_view> split_camel_case(std::string_view word);
std::optional<std::array<double, 4>> read_number_array_4(const Document& document, Object dict, const std::string& key);
std::optional<std::array<double, 6>> read_number_array_6(const Document& document, Object dict, const std::string& key);
std::optional<std::size_t> find_subslice(ByteView haystack, ByteView needle);
// One step over a string of hex digit pairs; sets `error` on a bad or odd pair.
std::optional<std::uint8_t> next_hex_byte(std::string_view hex, std::size_t& cursor, bool& error);
// Every byte of the digit pairs, or nothing when one pair is bad or a digit is left over.
std::optional<Bytes> collect_hex_bytes(std::string_view hex);

// The text without the Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);
// The same at one end only.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The prefix holding the first `n` characters (the whole text when it is shorter).
std::string_view truncate_chars(std::string_view text, std::size_t n);

// Code points of UTF-8 text; invalid bytes become U+FFFD.
std::vector<char32_t> utf8_code_points(std::string_view text);

// Well-formed UTF-8 (an empty text is).
bool is_valid_utf8(std::string_view text);

// Not empty, and ASCII digits only.
bool all_ascii_digits(std::string_view text);
// A decimal u32 with an optional leading '+'; a lone sign, another character or an overflow
// gives nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The words between runs of Unicode White_Space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower-casing (root locale); invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

// Filters; each builds a new text from part of the characters of its input.
// Characters below U+0020 other than TAB, LF and CR dropped; DEL and the C1 controls remain.
std::string strip_control_chars(std::string_view text);
// Every U+0020 dropped; TAB and the other white space remain.
std::string remove_blanks(std::string_view text);
// TAB, LF, FF, CR and U+0020 dropped; U+000B and U+00A0 remain.
std::string remove_ascii_white_space(std::string_view text);
// The letters in order: ASCII letters and, from U+00AA up, Alphabetic characters.
std::string letters_only(std::string_view text);
// The run of ASCII digits at the start.
std::string_view leading_ascii_digits(std::string_view text);
// The run at the start of ASCII letters and digits and, from U+00AA up, Alphabetic and
// numeric (Nd, Nl, No) characters.
std::string_view leading_alphanumerics(std::string_view text);

// Counters over the end of a text, in characters.
std::size_t trailing_ascii_digit_count(std::string_view text);
std::size_t trailing_dot_count(std::string_view text);
// The dots of the trailing run of '.' and U+0020 (the blanks are passed over uncounted).
std::size_t trailing_leader_dot_count(std::string_view text);

}  // namespace pdf_kestrel
