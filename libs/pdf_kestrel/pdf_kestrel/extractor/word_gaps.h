#pragma once
// Word breaks recovered from geometry. Many producers show no blanks: words are
// separated only by character or word spacing on short strings, or by the
// adjustments between one-glyph strings of a TJ array. These routines turn that
// geometry back into blanks. They are pure: every refusal is an absent result
// and leaves the caller's text as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/extractor/content_decode.h"
#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Text of shown bytes in the current font; nothing when they do not decode.
using ShownBytesDecoder = std::function<std::optional<std::string>(ByteView)>;

// `widths` below is the current font's record when it has a width table, else null;
// its `two_byte` gives the code width (one byte without widths).

// The gap, in thousandths of the font size, beyond which a gap between two glyphs is a word
// break: 40 % of the space glyph's width, never below 80; 120 without widths.
float word_gap_threshold(const StandInFont* widths);

// One or two whole codes, each listed in the font's width table with width 0.
bool glyph_string_is_zero_width(ByteView bytes, const StandInFont* widths);

// Whether a blank belongs between two adjacent characters (either may be absent).
bool chars_need_space_between(std::optional<char32_t> previous, std::optional<char32_t> next);

// Capitals, digits, CJK and kana, white space and common punctuation only; true for "".
bool is_capital_like_text(std::string_view text);

// A TJ element that is a positive width (thousandths of text space) matching the trailing
// spacing `trailing` of the glyph before it, at `font_size`.
bool space_width_matches_gap(const ContentObject& element, float trailing, float font_size);

// The typical gap between letters of a TJ array whose every string shows one glyph (thousandths
// of text space); absent when the array is not of that shape or its gaps are not letter spacing.
std::optional<float> tj_word_breaks(const ContentArray& array, const StandInFont* widths,
                                    const ShownBytesDecoder& decode, float threshold);

// A two- or three-glyph string shown with spacing that opens visible gaps: its text with blanks at
// the gaps, and the spacing added after its last glyph. Not normalised.
struct SpacedText {
  std::string text;
  float trailing = 0;
};
std::optional<SpacedText> split_spaced_glyphs(ByteView bytes, std::string_view decoded, float font_size, float tc,
                                              float tw, float threshold, const StandInFont* widths,
                                              const ShownBytesDecoder& decode_code);

// A spaced text waiting for the next shown string to tell whether the spacing separated the
// glyphs of the run `item_index` (the next string then starts where the run would end without
// its trailing spacing).
struct SpacedRunText {
  std::string text;
  std::uint64_t item_index = 0;
  float end_x = 0, end_y = 0;  // the pen after the string, in page space
  float dir_x = 0, dir_y = 0;  // one unit of text-space advance in page space
  float trailing = 0;
  float font_size = 0;
};
// The same for a string already emitted as item `item_index`, with `tm` the text matrix moved past it.
std::optional<SpacedRunText> split_spaced_glyphs(ByteView bytes, std::string_view decoded, float font_size, float tc,
                                                 float tw, float th, const Matrix& tm, const Matrix& ctm,
                                                 const StandInFont* widths, std::uint64_t item_index,
                                                 const ShownBytesDecoder& decode_code);

// Applies `pending` to the last item when the new pen (Tm × CTM) lies back from the run's end by
// about its trailing spacing, on its baseline; the record is consumed either way.
void word_gaps_extend_if_adjacent(SpacedRunText pending, std::vector<TextItem>& items, const Matrix& tm,
                                  const Matrix& ctm);

}  // namespace pdf_kestrel
