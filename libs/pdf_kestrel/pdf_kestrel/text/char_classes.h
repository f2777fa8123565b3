#pragma once
// Character tests every module of the package shares, the font layer included: the CJK and
// right-to-left blocks, the mirrored character of right-to-left reordering and the last
// strong direction of a run.

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace pdf_kestrel
