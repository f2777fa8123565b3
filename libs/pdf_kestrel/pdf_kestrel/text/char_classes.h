#pragma once
// Character tests every module of the package shares, the font layer included: the CJK and
// right-to-left blocks, the mirrored character of right-to-left reordering and the last
// strong direction of a run.

#include <cstdint>
#include <optional>
#include <string_view>
#include "pdf_kestrel/text/char_classes.h"

namespace pdf_kestrel {

// Hangul Jamo, CJK punctuation, kana, Hangul compatibility Jamo, unified ideographs, Hangul
// syllables, compatibility ideographs and the full- and half-width forms. Bopomofo
// (U+3100..U+312F) is not among them.
constexpr bool is_cjk_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Hebrew up to Mandaic, Arabic Extended-A and the Hebrew and Arabic presentation forms; the
// Syriac supplement and Arabic Extended-B (U+0860..U+089F) are left out.
constexpr bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x085F) || (c >= 0x08A0 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

// The mirrored character (Unicode Bidi_Mirroring_Glyph, best-fit pairs included), if any.
std::optional<char32_t> mirror_bracket_char(char32_t c);

enum class StrongDirection : std::uint8_t { LeftToRight, RightToLeft };
// The direction of the last character of bidi class L, R or AL; the glue marker U+FFFE is passed over.
std::optional<StrongDirection> find_last_strong_bidi_class(std::u32string_view chars);

// An ASCII letter, or an alphabetic character above U+00A9 that is not a combining mark.
bool is_letter(char32_t c);

// ASCII 9-13 and space, and U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
inline bool is_white_space_char(char32_t c) {
  // Inline: it is asked of nearly every character of every item.
  if (c < 0x80) return (c >= 9 && c <= 13) || c == U' ';
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// ASCII 0-9, or a character of category Nd, Nl or No above U+00B1.
bool is_digit_char(char32_t c);

// Alphabetic characters from U+0080 on (the first is U+00AA).
bool is_non_ascii_word_letter(char32_t c);
// An ASCII letter, or an Alphabetic character from U+00AA on. Inline: it is asked of nearly
// every character of every item, and most are ASCII.
inline bool is_word_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return is_non_ascii_word_letter(c);
}
bool is_lower_case(char32_t c);
bool is_upper_case(char32_t c);

// Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic and their presentation forms.
inline bool is_rtl_codepoint(char32_t c) { return is_rtl_char(c); }

// Font resource names with a C0_ or C2_ prefix (case-sensitive): the names some producers give
// the fonts of a page's composite text, which stand for the font better than its /BaseFont.
constexpr bool is_c0_c2_font_name(std::string_view name) {
  return name.size() >= 3 && name[0] == 'C' && (name[1] == '0' || name[1] == '2') && name[2] == '_';
}

}  // namespace pdf_kestrel
