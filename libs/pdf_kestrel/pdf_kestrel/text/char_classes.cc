/*
 * Answers questions about single characters and the direction of a run from ICU property data,
 * with range checks ahead of the lookups in the letter, digit and case tests so that ASCII is
 * settled without ICU.
 */
#include "pdf_kestrel/text/char_classes.h"

#include <cstddef>
#include <optional>

#include <unicode/uchar.h>

namespace pdf_kestrel {

std::optional<char32_t> mirror_bracket_char(char32_t c) {
  const UChar32 m = u_charMirror(static_cast<UChar32>(c));
  // ICU returns the character itself when it has no mirror, so equality means none.
  if (m == static_cast<UChar32>(c)) return std::nullopt;
  return static_cast<char32_t>(m);
}

std::optional<StrongDirection> find_last_strong_bidi_class(std::u32string_view chars) {
  for (std::size_t i = chars.size(); i-- > 0;) {
    if (chars[i] == 0xFFFE) continue;
    switch (u_charDirection(static_cast<UChar32>(chars[i]))) {
      case U_LEFT_TO_RIGHT: return StrongDirection::LeftToRight;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC: return StrongDirection::RightToLeft;
      default: break;
    }
  }
  return std::nullopt;
}

bool is_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c <= 0xA9) return false;
  const UChar32 u = static_cast<UChar32>(c);
  // Alphabetic also covers some combining marks, such as the Hebrew point U+05B4, so the mark
  // categories are masked out.
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) && (U_GET_GC_MASK(u) & U_GC_M_MASK) == 0;
}

bool is_digit_char(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  // U+00B2, superscript two, is the first character above ASCII in these categories.
  if (c <= 0xB1) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_non_ascii_word_letter(char32_t c) {
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_lower_case(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_upper_case(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

}  // namespace pdf_kestrel
