/*
 * Decides from glyph spacing where a line of PDF text has word breaks and where it is merely
 * letter-spaced. For an array of strings and adjustments, tj_word_breaks returns the usual gap
 * between letters. For a string of two or three codes, split_spaced_glyphs inserts blanks where
 * character and word spacing open a wide gap, and its second form also records where the run
 * ended. word_gaps_extend_if_adjacent then puts that spaced text into the last item, once the next
 * text position shows that the trailing spacing was taken back. Thresholds are in thousandths of
 * the font size.
 */
#include "pdf_kestrel/extractor/word_gaps.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {

namespace {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The mask takes in letter-like and other numbers as well as decimal digits, so Roman numeral
// characters, superscripts and fractions count.
bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

// CJK punctuation, kana, unified and compatibility ideographs, full- and half-width forms.
// Hangul is written with blanks between words, so it is not among them.
bool is_unspaced_script_char(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

std::size_t code_width(const StandInFont* widths) { return widths && widths->two_byte ? 2 : 1; }

// Both lengths are accepted because callers cut codes to code_width, which is one or two bytes.
bool is_space_code(ByteView code) {
  return (code.size() == 1 && code[0] == 0x20) || (code.size() == 2 && code[0] == 0 && code[1] == 0x20);
}

bool has_non_blank(std::string_view text) {
  const CodePointView chars(text);
  return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return !is_white_space(c); });
}

}  // namespace

// The result is 40% of the font's blank, in thousandths of the font size, and at least 80: a blank
// of 250 gives 100, while one of 150 would give 60 and is raised to 80.
float word_gap_threshold(const StandInFont* widths) {
  if (!widths) return 120.0f;
  return std::max(80.0f, static_cast<float>(widths->space_width) * widths->width_scale * 1000.0f * 0.4f);
}

// Accepts one or two whole codes, enough for a diacritic. A code absent from the width table makes
// the answer false, since an unknown width is not a zero width.
bool glyph_string_is_zero_width(ByteView bytes, const StandInFont* widths) {
  if (!widths || widths->widths.empty()) return false;
  const std::size_t per = code_width(widths);
  if (bytes.size() % per != 0 || bytes.size() / per < 1 || bytes.size() / per > 2) return false;
  for (std::size_t i = 0; i < bytes.size(); i += per) {
    // Two-byte codes are read high byte first.
    const std::uint16_t code = per == 2 ? static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]) : bytes[i];
    auto it = widths->widths.find(code);
    if (it == widths->widths.end() || it->second != 0) return false;
  }
  return true;
}

bool chars_need_space_between(std::optional<char32_t> previous, std::optional<char32_t> next) {
  if (!previous || !next) return false;
  for (char32_t c : {*previous, *next})
    if (is_white_space(c) || is_unspaced_script_char(c) || is_rtl_char(c)) return false;
  static constexpr std::u32string_view kClosing = U"!%),.:;?]}\u00BB\u2019\u201D";
  // Only the following character is tested against the closing marks: "a" then "," gets no blank,
  // but "," then "a" does.
  return kClosing.find(*next) == std::u32string_view::npos;
}

// One lowercase Latin letter or unlisted mark, such as a parenthesis, fails the whole text. An
// empty text passes.
bool is_capital_like_text(std::string_view text) {
  static constexpr std::u32string_view kPunctuation = U"!\"&',-./:;?\u2010\u2013\u2014\u2019\u201C\u201D\u2022\u2026\u00B7";
  for (char32_t c : CodePointView(text)) {
    const UChar32 u = static_cast<UChar32>(c);
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && (u_isUUppercase(u) || is_numeric(c))) ||
                    (c < 0xC0 && ((c >= '0' && c <= '9') || (c >= 0xB2 && is_numeric(c)))) ||
                    is_unspaced_script_char(c) || is_white_space(c) || kPunctuation.find(c) != std::u32string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Tells whether a number in the array pulls the pen back over the spacing left after a run. With
// trailing 2.5 and size 10 the step must lie between 1.75 and 3.7, which means a number from 175
// to 370. The negated comparisons also turn away NaN.
bool space_width_matches_gap(const ContentObject& element, float trailing, float font_size) {
  if (!std::holds_alternative<std::int64_t>(element.value) && !std::holds_alternative<float>(element.value)) return false;
  const float w = *element.number();
  if (!(w > 0) || !(trailing > 0)) return false;
  const float v = w / 1000.0f * font_size;
  return v >= 0.7f * trailing && v <= trailing + 0.12f * std::fabs(font_size);
}

// Returns the letter gap of a line shown glyph by glyph, or nothing when the array does not look
// letter-spaced. Empty strings are dropped, so numbers on both sides of one become neighbours and
// fail the limit of one number per gap.
std::optional<float> tj_word_breaks(const ContentArray& array, const StandInFont* widths,
                                    const ShownBytesDecoder& decode, float threshold) {
  struct Entry {
    std::optional<float> number;
    std::optional<ByteView> string;
    bool zero_width = false;
  };
  // Sized once: a letter-spaced line is an array of a hundred or more glyphs and gaps.
  std::vector<Entry> entries;
  entries.reserve(array.size());
  for (const ContentObject& e : array) {
    if (std::holds_alternative<std::int64_t>(e.value) || std::holds_alternative<float>(e.value)) {
      entries.push_back({e.number(), std::nullopt, false});
    } else if (const std::optional<ByteView> s = e.string(); s && !s->empty()) {
      entries.push_back({std::nullopt, s, glyph_string_is_zero_width(*s, widths)});
    }
  }
  // A diacritic drawn as its own zero-width string between two adjustments joins the gap around it.
  const std::size_t n = entries.size();
  auto plain_string = [&](std::size_t i) { return entries[i].string && !entries[i].zero_width; };
  std::vector<Entry> folded;
  folded.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const Entry& e = entries[i];
    // Folding needs a number on each side and, beyond these, an ordinary string or the end of the
    // array. A base letter, -60, a zero-width accent, -40 and another letter become two letters
    // with -100 between them.
    const bool fold = e.string && e.zero_width && i > 0 && i + 1 < n && entries[i - 1].number &&
                      entries[i + 1].number && (i < 2 || plain_string(i - 2)) && (i + 2 >= n || plain_string(i + 2)) &&
                      !folded.empty() && folded.back().number;
    if (fold) {
      *folded.back().number += *entries[i + 1].number;
      // Skips the mark and the number after it, which has just been added to the one before.
      i += 2;
    } else {
      folded.push_back(e);
      ++i;
    }
  }
  const std::size_t per = code_width(widths);
  std::vector<float> gaps;
  std::vector<ByteView> strings;
  gaps.reserve(folded.size());
  strings.reserve(folded.size());
  float gap = 0;
  int numbers = 0;
  for (const Entry& e : folded) {
    if (e.number) {
      // A positive adjustment moves the pen back, so the sign is turned: -120 becomes a gap of
      // 120.
      gap -= *e.number;
      ++numbers;
      continue;
    }
    // A string of several glyphs hides the gaps inside it, so the array cannot be judged.
    if (e.string->size() != per) return std::nullopt;
    if (!strings.empty()) {
      if (numbers > 1) return std::nullopt;
      gaps.push_back(gap);
    }
    // Resetting after each string also discards numbers before the first one; those after the last
    // never reach gaps.
    gap = 0, numbers = 0;
    strings.push_back(*e.string);
  }
  if (gaps.size() < 2 || std::ranges::any_of(gaps, [](float g) { return g < 0; })) return std::nullopt;
  std::ranges::sort(gaps);
  // The first median sets a cut that drops word gaps, and the median of the rest is the letter
  // gap. With threshold 120, gaps of 100, 100, 100, 100 and 350 have median 100, so those above
  // 220 are dropped and 100 is returned.
  const float median = gaps[(gaps.size() - 1) / 2];
  const auto kept_end = std::ranges::upper_bound(gaps, median + threshold);
  const std::size_t kept = static_cast<std::size_t>(kept_end - gaps.begin());
  const float letter_gap = gaps[(kept - 1) / 2];
  // With threshold 120 this keeps letter gaps from 60 to 360.
  if (letter_gap < 0.5f * threshold || letter_gap > std::min(3.0f * threshold, 450.0f)) return std::nullopt;
  std::vector<std::string> texts;
  std::size_t alnum = 0, other = 0;
  for (const ByteView s : strings) {
    auto text = decode(s);
    if (!text) return std::nullopt;
    for (char32_t c : CodePointView(*text)) {
      if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || is_numeric(c)) {
        ++alnum;
      } else if (!is_white_space(c)) {
        ++other;
      }
    }
    texts.push_back(std::move(*text));
  }
  // Rows made mainly of marks, such as dot leaders, are not letter-spaced words.
  if (other > alnum) return std::nullopt;
  // Wide spacing passes as letter spacing only for capitals, digits and CJK text.
  if (letter_gap >= std::min(1.25f * threshold, 140.0f) &&
      !std::ranges::all_of(texts, [](const std::string& t) { return is_capital_like_text(t); }))
    return std::nullopt;
  return letter_gap;
}

std::optional<SpacedText> split_spaced_glyphs(ByteView bytes, std::string_view decoded, float font_size, float tc,
                                              float tw, float threshold, const StandInFont* widths,
                                              const ShownBytesDecoder& decode_code) {
  const std::size_t per = code_width(widths);
  if (!(font_size > 0) || bytes.size() % per != 0) return std::nullopt;
  const std::size_t count = bytes.size() / per;
  if (count < 2 || count > 3) return std::nullopt;
  auto code = [&](std::size_t i) { return bytes.subspan(i * per, per); };
  auto opens_gap = [&](float spacing) { return spacing / font_size * 1000.0f > threshold; };
  bool triggered = false;
  // Looks for a wide enough gap before any decoding; the last code is left out because nothing
  // follows it. At size 10, a spacing of 1.5 is 150 and opens a gap over a threshold of 120.
  for (std::size_t i = 0; i + 1 < count; ++i) triggered = triggered || opens_gap(tc + (is_space_code(code(i)) ? tw : 0));
  if (!triggered) return std::nullopt;
  std::vector<std::string> pieces;
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    auto piece = decode_code(code(i));
    if (!piece) return std::nullopt;
    joined += *piece;
    pieces.push_back(std::move(*piece));
  }
  // A font that does not decode code by code as it decodes the string gives no reliable pieces.
  if (joined != decoded) return std::nullopt;
  SpacedText out;
  bool spaced = false;
  for (std::size_t i = 0; i < count; ++i) {
    out.text += pieces[i];
    if (i + 1 == count) break;
    // A space code that decodes to a blank already carries its word break.
    const float gap = tc + (is_space_code(code(i)) && has_non_blank(pieces[i]) ? tw : 0);
    const std::optional<char32_t> prev = last_code_point(pieces[i]), next = first_code_point(pieces[i + 1]);
    if (opens_gap(gap) && chars_need_space_between(prev, next)) {
      out.text += ' ';
      spaced = true;
    }
  }
  if (!spaced) return std::nullopt;
  // Unlike the gaps above, this counts word spacing even when the code decodes to a blank, because
  // it measures how far the pen moved and not whether text is owed a break.
  out.trailing = tc + (is_space_code(code(count - 1)) ? tw : 0);
  return out;
}

std::optional<SpacedRunText> split_spaced_glyphs(ByteView bytes, std::string_view decoded, float font_size, float tc,
                                                 float tw, float th, const Matrix& tm, const Matrix& ctm,
                                                 const StandInFont* widths, std::uint64_t item_index,
                                                 const ShownBytesDecoder& decode_code) {
  auto spaced =
      split_spaced_glyphs(bytes, decoded, font_size, tc, tw, word_gap_threshold(widths), widths, decode_code);
  if (!spaced) return std::nullopt;
  // The origin of this matrix is stored as the run's end, so tm must already include the run's
  // advance.
  const Matrix m = concat_matrix(tm, ctm);
  return SpacedRunText{normalize_text(spaced->text), item_index, m[4], m[5], m[0] * th, m[1] * th, spaced->trailing,
                       font_size};
}

void word_gaps_extend_if_adjacent(SpacedRunText pending, std::vector<TextItem>& items, const Matrix& tm,
                                  const Matrix& ctm) {
  // The run's item must still be the last one, so this has to be called before another item is
  // appended.
  if (pending.item_index + 1 != items.size()) return;
  const float q = pending.dir_x * pending.dir_x + pending.dir_y * pending.dir_y;
  if (!(q > 0)) return;
  const Matrix m = concat_matrix(tm, ctm);
  const float ex = m[4] - pending.end_x, ey = m[5] - pending.end_y;
  const float size = std::fabs(pending.font_size);
  // Dividing by the squared direction gives distances in text space units, comparable with font
  // size and spacing. A shift across the baseline of more than a fifth of the size means another
  // line.
  if (std::fabs((pending.dir_y * ex - pending.dir_x * ey) / q) > 0.2f * size) return;
  if (!(pending.trailing > 0)) return;
  // Movement against the writing direction counts as positive. With trailing 2 and size 10, a step
  // back of 1.4 to 3.2 is accepted.
  const float back = -(pending.dir_x * ex + pending.dir_y * ey) / q;
  if (back >= 0.7f * pending.trailing && back <= pending.trailing + 0.12f * size)
    items.back().text = std::move(pending.text);
}

}  // namespace pdf_kestrel
