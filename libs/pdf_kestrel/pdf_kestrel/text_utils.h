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

namespace pdf_kestrel {

// Drops stray controls and invisible joiners, expands ligatures, turns typographic spaces into U+0020.
std::string normalize_text(std::string_view text);
// A PDF text string: UTF-16 after a byte-order mark (FE FF or FF FE), otherwise PDFDocEncoding.
std::string decode_pdf_text_string(ByteView bytes);
bool is_page_number_text(std::string_view text);
bool is_page_number_line(std::string_view text);
bool is_rtl_char(char32_t c);
bool is_cjk_char(char32_t c);
bool is_letter(char32_t c);
// Right-to-left dominant: some letters are right to left and fewer letters are neither
// right to left nor CJK.
bool text_is_rtl_dominant(std::string_view text);
// Adds the text's right-to-left letters and its letters that are neither right to left nor CJK.
struct RtlLetterCount {
  std::size_t rtl = 0, other = 0;
};
void count_rtl_letters(std::string_view text, RtlLetterCount& count);
// The mirrored character (Bidi_Mirroring_Glyph), if any.
std::optional<char32_t> mirror_bracket_char(char32_t c);
enum class StrongDirection : std::uint8_t { LeftToRight, RightToLeft };
// The direction of the last character of bidi class L, R or AL; the glue marker U+FFFE is passed over.
std::optional<StrongDirection> find_last_strong_bidi_class(std::u32string_view chars);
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

// The words between runs of Unicode White_Space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower-casing (root locale); invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace pdf_kestrel
