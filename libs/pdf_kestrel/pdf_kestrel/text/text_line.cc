/*
 * Turns the items of a layout line into one string by walking them in stored order and deciding at
 * each seam whether a blank, a fraction slash or a style marker goes in. render_text hands each
 * seam to needs_space_between together with the output so far; that function asks
 * script_pair_spacing first and falls back on the geometry in joins_without_space when neither
 * item is shifted. The trimmed variants avoid rendering where a single plain item already is the
 * answer. Two small measures of item width and mark-like items stand beside this path.
 */
#include "pdf_kestrel/text/text_line.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/text/bidi.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

namespace {

// A NaN shift fails both comparisons and counts as unshifted; a test for != 0 would take it as
// shifted.
bool shifted(const TextItem& item) { return item.script_shift > 0 || item.script_shift < 0; }

// Takes the shift back out, so a mark at 103 raised by 3 compares as 100, level with its word. A
// NaN shift takes nothing out.
float unshifted_baseline(const TextItem& item) {
  return item.line_y().y - (std::isnan(item.script_shift) ? 0.0f : item.script_shift);
}

// The tolerance is half the larger font size: sizes 10 and 7 allow baselines up to 5 apart. A NaN
// size on the next item falls back to that of the previous one.
bool baselines_agree(const TextItem& prev, const TextItem& next) {
  const float next_size = std::isnan(next.font_size) ? prev.font_size : next.font_size;
  return std::fabs(unshifted_baseline(prev) - unshifted_baseline(next)) <= 0.5f * std::max(prev.font_size, next_size);
}

bool all_digits_text(std::string_view text) {
  const CodePointView chars(trim_white_space(text));
  return !chars.empty() && std::all_of(chars.begin(), chars.end(), is_digit_char);
}

// A UTF-8 character takes at most four bytes, so a short prefix is enough. A later character cut
// off by the prefix does no harm, as just the front one is returned.
std::optional<char32_t> first_char(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text.substr(0, std::min<std::size_t>(text.size(), 4)));
  if (chars.empty()) return std::nullopt;
  return chars.front();
}

// Walks back over continuation bytes (10xxxxxx) to the lead byte, four bytes at most, so that a
// long text is not decoded for its last character. For C3 A9 it passes A9 and stops at C3.
std::optional<char32_t> last_char(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const std::vector<char32_t> chars = utf8_code_points(text.substr(start));
  if (chars.empty()) return std::nullopt;
  return chars.back();
}

bool ends_with(std::string_view s, char c) { return !s.empty() && s.back() == c; }
bool starts_with(std::string_view s, char c) { return !s.empty() && s.front() == c; }

}  // namespace

// The text is passed apart from the item because plain rendering writes it as stored and styled
// rendering writes it trimmed.
void push_item_text_with_script(std::string& out, const TextItem& item, std::string_view text) {
  if (item.script_shift > 0) {
    out += "<sup>";
    out += text;
    out += "</sup>";
  } else if (item.script_shift < 0) {
    out += "<sub>";
    out += text;
    out += "</sub>";
  } else {
    out += text;
  }
}

// Order matters: the raised number must come first. With "1" at 0 and width 5, a lowered "2" at 2
// overlaps it and makes a fraction; at 5 it would not.
bool is_stacked_fraction(const TextItem& prev, const TextItem& next) {
  return prev.script_shift > 0 && next.script_shift < 0 && baselines_agree(prev, next) && all_digits_text(prev.text) &&
         all_digits_text(next.text) && next.x < prev.x + prev.width;
}

// The checks run in order of precedence: fraction, then baselines, then the characters at the
// seam, and the measured gap last. Undecided is returned just when neither item is shifted.
ScriptSpacing script_pair_spacing(const TextItem& prev, const TextItem& next, std::string_view rendered,
                                  std::string_view next_text) {
  if (!shifted(prev) && !shifted(next)) return ScriptSpacing::Undecided;
  // Joining keeps a blank out of the fraction; render_text writes the slash itself.
  if (is_stacked_fraction(prev, next)) return ScriptSpacing::Join;
  if (!baselines_agree(prev, next)) return ScriptSpacing::Space;
  if (!rendered.empty() && std::string_view(" -([{").find(rendered.back()) != std::string_view::npos)
    return ScriptSpacing::Join;
  if (ends_with(prev.text, ' ') || starts_with(next_text, ' ')) return ScriptSpacing::Join;
  // The output may end in a closing tag such as "</sup>", which hides the bracket or hyphen before
  // it, so the previous item's own text is examined too.
  const std::string_view pt = trim_white_space(prev.text);
  if (!pt.empty() && std::string_view("-([{").find(pt.back()) != std::string_view::npos) return ScriptSpacing::Join;
  const std::string_view nt = trim_white_space(next_text);
  if (!nt.empty() && (nt.front() == '-' || is_closing_punctuation(static_cast<unsigned char>(nt.front())))) return ScriptSpacing::Join;
  // The pair is ordered by position, so the gap is measured between facing edges even when the
  // next item lies to the left. At sizes 10 and 7 the limit is 1.2: a gap of 0.5 joins and a gap
  // of 2 gets a blank.
  const TextItem& left = next.x < prev.x ? next : prev;
  const TextItem& right = next.x < prev.x ? prev : next;
  return right.x - (left.x + left.width) >= 0.12f * std::max(prev.font_size, next.font_size) ? ScriptSpacing::Space
                                                                                              : ScriptSpacing::Join;
}

// One CJK side is enough. A side that is blank after trimming has no character and counts as not
// CJK.
bool is_cjk_seam(std::string_view before, std::string_view after) {
  const std::optional<char32_t> a = last_char(trim_white_space(before)), b = first_char(trim_white_space(after));
  return (a && is_cjk_char(*a)) || (b && is_cjk_char(*b));
}

bool needs_space_between(const TextItem& prev, const TextItem& next, std::string_view rendered, float gap_ratio) {
  const bool ends_hyphen = ends_with(rendered, '-');
  const bool lone_hyphen = trim_white_space(next.text) == "-";
  const bool starts_hyphen = starts_with(next.text, '-');
  const bool has_space = ends_with(rendered, ' ') || starts_with(next.text, ' ');
  if (const ScriptSpacing s = script_pair_spacing(prev, next, rendered, next.text); s != ScriptSpacing::Undecided)
    return s == ScriptSpacing::Space;
  // A smaller item off the baseline (a footnote marker the script test let pass) attaches
  // to the word before it; the word after it is spaced by the usual gap test.
  const bool attaches = next.font_size < 0.85f * prev.font_size && std::fabs(next.y - prev.y) > 1;
  if (ends_hyphen || lone_hyphen || starts_hyphen || attaches || joins_without_space(prev, next, gap_ratio))
    return false;
  // A blank already at the seam serves as the space, so a second one is not asked for.
  return !has_space;
}

std::string TextLine::trimmed_text() const {
  std::string out = render_text();
  const std::string_view kept = trim_white_space(out);
  // The offsets are taken before erasing because the view points into the string being changed.
  // The tail goes first, so that the start offset still holds for the second erase.
  const std::size_t start = static_cast<std::size_t>(kept.data() - out.data()), size = kept.size();
  out.erase(start + size);
  out.erase(0, start);
  return out;
}

// The result points either into the line's own item or into `held`, so both must stay alive and
// unchanged while it is used. In the first case `held` is left as it was.
std::string_view TextLine::trimmed_text_in(std::string& held) const {
  if (const std::optional<std::string_view> lone = lone_item_text(false, false, false)) return *lone;
  held = trimmed_text();
  return held;
}

// No value means that the line has to be rendered; a lone blank item gives an empty view instead.
// A style rules the shortcut out just when its switch is on, since otherwise no marker would be
// written.
std::optional<std::string_view> TextLine::lone_item_text(bool bold, bool italic, bool decorations) const {
  if (items.size() != 1) return std::nullopt;
  const TextItem& item = items.front();
  if (shifted(item) || (decorations && (item.strikethrough || item.underline)) || (bold && item.bold) ||
      (italic && item.italic))
    return std::nullopt;
  return trim_white_space(item.text);
}

std::string TextLine::render_text(bool bold, bool italic, bool decorations) const {
  std::string out;
  if (!bold && !italic && !decorations) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) {
        if (needs_space_between(items[i - 1], items[i], out, word_gap_ratio)) out += ' ';
        if (is_stacked_fraction(items[i - 1], items[i])) out += '/';
      }
      push_item_text_with_script(out, items[i], items[i].text);
    }
    return out;
  }
  bool open_italic = false, open_bold = false, open_underline = false, open_strike = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& item = items[i];
    const std::string_view text = trim_white_space(item.text);
    // A blank item writes nothing but still serves as the previous item at the next seam. In
    // "one", " ", "word" its trailing blank stops the join, so one space is written before "word".
    if (text.empty()) continue;
    const bool want_strike = decorations && item.strikethrough;
    // Strike-through wins over underline, and either of them suppresses bold and italic, so an
    // item asks for one decoration or for emphasis, not both.
    const bool want_underline = decorations && item.underline && !item.strikethrough;
    const bool want_bold = bold && item.bold && !want_underline && !want_strike;
    const bool want_italic = italic && item.italic && !want_underline && !want_strike;
    bool space = false;
    if (i > 0) {
      if (!out.empty()) {
        // needs_space_between declines when the item brings its own leading blank, but that blank
        // has been trimmed off here, so it is put back unless the output already ends in one.
        space = needs_space_between(items[i - 1], item, out, word_gap_ratio) ||
                (starts_with(item.text, ' ') && !ends_with(out, ' '));
      }
    } else {
      space = starts_with(item.text, ' ') && !out.empty() && !ends_with(out, ' ');
    }
    const bool fraction = i > 0 && is_stacked_fraction(items[i - 1], item);
    if (shifted(item)) {
      // A script mark keeps the styles around it open and is wrapped alone when it needs a marker.
      if (space) out += ' ';
      if (fraction) out += '/';
      if (want_strike && !open_strike) {
        out += "<s>";
        push_item_text_with_script(out, item, text);
        out += "</s>";
      } else if (want_underline && !open_underline && !open_strike) {
        out += "<u>";
        push_item_text_with_script(out, item, text);
        out += "</u>";
      } else {
        push_item_text_with_script(out, item, text);
      }
      // Leaving before the style switches keeps an open stretch whole, as in
      // "**Text<sup>1</sup>**".
      continue;
    }
    // Writes the marker that takes a style from `open` to `wanted`; nothing when it is there.
    auto switch_style = [&](bool& open, bool wanted, const char* marker) {
      if (open == wanted) return;
      out += marker;
      open = wanted;
    };
    // Styles the item drops close before the space, innermost first; those it takes open after it.
    switch_style(open_italic, open_italic && want_italic, "*");
    switch_style(open_bold, open_bold && want_bold, "**");
    switch_style(open_underline, open_underline && want_underline, "</u>");
    switch_style(open_strike, open_strike && want_strike, "</s>");
    // The blank falls between closing and opening markers because Markdown does not accept
    // emphasis with a blank just inside its markers: bold A and B before a plain C give "**A B**
    // C".
    if (space) out += ' ';
    // Styles that are still open here are also wanted, so these four calls can only open, in the
    // reverse of the closing order, which keeps the nesting proper.
    switch_style(open_underline, want_underline, "<u>");
    switch_style(open_strike, want_strike, "<s>");
    switch_style(open_bold, want_bold, "**");
    switch_style(open_italic, want_italic, "*");
    if (fraction) out += '/';
    push_item_text_with_script(out, item, text);
  }
  if (open_italic) out += "*";
  if (open_bold) out += "**";
  if (open_underline) out += "</u>";
  if (open_strike) out += "</s>";
  return out;
}

float cap_item_width(const TextItem& item) {
  // The negated comparisons also catch NaN, so an unusable width or size is returned without
  // capping.
  if (!item.measured_width || !(item.width > 0) || !(item.font_size > 0)) return item.width;
  std::size_t count = 0;
  bool space = false;
  if (is_ascii_text(item.text)) {
    // No CJK character, and a character a byte.
    count = item.text.size();
    space = item.text.find(' ') != std::string::npos;
  } else {
    for (char32_t c : CodePointView(item.text)) {
      if (is_cjk_char(c)) return item.width;
      space = space || c == U' ';
      ++count;
    }
  }
  if (!space) return item.width;
  // A blank was found, so the count is at least 1 and the division holds. "A  B" with width 40 at
  // size 10 has 10 per character, above 8.5, and is capped to 0.6 × 10 × 4 = 24.
  const float n = static_cast<float>(count);
  const float capped = 0.6f * item.font_size * n;
  if (item.width / n > 0.85f * item.font_size && capped < item.width) return capped;
  return item.width;
}

bool is_mark_like_item(const TextItem& item) {
  if (!item.kind.is_text()) return false;
  const CodePointView chars(trim_white_space(item.text));
  // One or two characters: the count stops at a third rather than walking a whole word.
  std::size_t count = 0;
  for (auto it = chars.begin(); it != chars.end() && count <= 2; ++it) ++count;
  // Rejecting zero also matters for the last test, which would be true for an empty text.
  if (count == 0 || count > 2) return false;
  if (item.measured_width && std::fabs(item.width) <= 0.01f * std::fabs(item.font_size)) return true;
  return std::all_of(chars.begin(), chars.end(), is_combining_char);
}

namespace {

bool is_attaching_punctuation(char32_t c) {
  return c == U'!' || c == U'\'' || c == U')' || c == U',' || c == U'.' || c == U';' || c == U'?' || c == U']' ||
         c == U'}';
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_join_alphanumeric(char32_t c) { return is_word_letter(c) || is_digit_char(c); }

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : CodePointView(text)) {
    const bool blank = is_white_space_char(c);
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}


// Whether `left` then `right` written without a blank would run more than three digits
// after a thousands separator: "3,462" beside "4,704" is two figures, and "3,4624,704"
// is a number nobody printed.
bool overfills_digit_group(std::string_view left, std::string_view right) {
  // The last comma opens the group under test, and it needs a digit before it, so a comma after a
  // word does not start one.
  const std::size_t comma = left.rfind(',');
  if (comma == std::string_view::npos || comma == 0 || !is_ascii_digit(static_cast<unsigned char>(left[comma - 1])))
    return false;
  const std::string_view tail = left.substr(comma + 1);
  if (tail.empty() || !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const auto lead = static_cast<std::size_t>(
      std::find_if(right.begin(), right.end(), [](char c) { return c < '0' || c > '9'; }) - right.begin());
  // "3,462" before "4,704" gives 3 + 1 = 4 digits and overfills; "12,5" before "00" gives 1 + 2 =
  // 3 and fits.
  return lead > 0 && tail.size() + lead > 3;
}
}  // namespace

// The first rule that applies decides. Blanks and seam characters come before any distance; then
// one of three measures is used: the real gap for a measured upright item, the extents for
// leftward runs, or an estimate from the character count.
bool joins_without_space(const TextItem& prev, const TextItem& next, float gap_ratio) {
  if (ends_with(prev.text, ' ') || starts_with(next.text, ' ')) return false;
  const std::string_view tp = trim_white_space(prev.text);
  const std::string_view tn = trim_white_space(next.text);
  const std::optional<char32_t> ch = last_char(tp);
  const std::optional<char32_t> c = first_char(tn);
  bool both_present = false;
  if (c) {
    if (is_attaching_punctuation(*c)) return true;
    // A colon before a letter or digit separates even at zero gap, so "Fig:" and "3" stay apart.
    if (ch == U':' && is_join_alphanumeric(*c)) return false;
    // Both optionals may be read only where this is true; a blank item leaves its side empty.
    both_present = ch.has_value();
  }
  const std::size_t rc = utf8_char_count(tp), nc = utf8_char_count(tn);
  if (prev.width > 0 && prev.measured_width && is_upright(prev.rotation) && is_upright(next.rotation)) {
    const float s = prev.font_size;
    // The gap is taken between facing edges whichever item is on the left, and is negative on
    // overlap. More than three sizes apart, or overlapping by more than one size, is never a join.
    const float g = next.x >= prev.x ? next.x - (prev.x + prev.width) : prev.x - (next.x + next.width);
    if (g > 3 * s || g < -s) return false;
    const bool cjk_seam = (ch && is_cjk_char(*ch)) || (c && is_cjk_char(*c));
    // For these fonts a nearly closed gap is not proof of a join: at size 10 a gap of 0.04 joins
    // after three words but not after two.
    if (!cjk_seam && g >= 0 && g < 0.01f * s && is_c0_c2_font_name(prev.font))
      return word_count(prev.text) >= 3 && g < 0.15f * s;
    if (both_present) {
      const char32_t a = *ch, b = *c;
      const bool numeric = ((a == U',' || is_ascii_digit(a)) && (is_ascii_digit(b) || b == U'.' || b == U'%')) ||
                           (a == U'.' && (is_ascii_digit(b) || b == U'%' || b == U'.')) ||
                           ((a == U'+' || a == U'-') && is_ascii_digit(b));
      // Numbers tolerate a wider gap than words: at size 10, "3," and "50" join at 2.9 and part at
      // 3.1, provided that no digit group grows too long.
      if (numeric) return g > -s && g < 0.3f * s && !overfills_digit_group(tp, tn);
    }
    // A high ratio marks a letter-spaced page, where gaps inside words are wide. At ratio 1 and
    // size 10 a gap of 9 joins. Beside a single character the yardstick is the width per
    // character: "ab" of width 10 allows 5 × 1.25 = 6.25.
    if (gap_ratio > 0.2f) {
      if (rc == 1) return g < prev.width * 1.25f;
      if (nc == 1) return g < (prev.width / static_cast<float>(rc)) * 1.25f;
      return g < gap_ratio * s;
    }
    if ((rc == 1) != (nc == 1)) return g < 0.2f * s;
    if (rc == 1 && nc == 1) {
      const std::u32string_view lead = U"%+,-.", trail = U"%,.";
      // Digits and number signs get a fixed limit in place of the page ratio: at size 10 and ratio
      // 0.1, a gap of 1.9 joins "1" and "2" but parts "A" and "B".
      if (both_present && (is_ascii_digit(*ch) || lead.find(*ch) != lead.npos) &&
          (is_ascii_digit(*c) || trail.find(*c) != trail.npos))
        return g < 0.25f * s;
      return g < gap_ratio * s;
    }
    // Single characters have returned above, so a count below 2 means an empty side; leaving here
    // keeps the next line from reading an absent character.
    if (rc < 2 || nc < 2) return g < 0.15f * s;
    return g < (is_lower_case(*ch) && is_lower_case(*c) ? 0.18f : 0.15f) * s;
  }
  if (std::isfinite(prev.width) && std::isfinite(next.width) && (prev.width < 0 || next.x < prev.x) &&
      is_upright(prev.rotation) && is_upright(next.rotation)) {
    // Read leftwards (right-to-left words in logical order), or a run drawn with its glyphs
    // moving back from its origin on the right: the gap is between the two runs' extents.
    const float s = prev.font_size;
    auto lo = [](const TextItem& t) { return t.x + std::min(t.width, 0.0f); };
    auto hi = [](const TextItem& t) { return t.x + std::max(t.width, 0.0f); };
    // One of the two differences is the gap and the larger one picks it. A run at 100 with width
    // -30 covers 70 to 100; beside one covering 50 to 69 the values are -50 and 1, and at size 10
    // a gap of 1 joins.
    const float g = std::max(lo(next) - hi(prev), lo(prev) - hi(next));
    return g < 0.15f * s;
  }
  // Without a usable width a character is taken as 0.45 of the font size. "abc" at 100 in size 10
  // is assumed to end at 113.5, so an item starting there has a gap of 0.
  const float e = prev.font_size * 0.45f;
  const float f = next.x - (prev.x + static_cast<float>(utf8_char_count(prev.text)) * e);
  if (f > 6 * e) return false;
  if ((ch && is_cjk_char(*ch)) || (c && is_cjk_char(*c))) return f < 0.8f * e;
  if (!both_present) return f < 0.5f * e;
  if (!is_word_letter(*ch) || !is_word_letter(*c)) return f < 0.5f * e;
  const bool ch_upper = is_upper_case(*ch), c_upper = is_upper_case(*c);
  const bool ch_lower = is_lower_case(*ch), c_lower = is_lower_case(*c);
  if ((ch_upper && c_upper) || (ch_lower && c_lower)) return f < 0.8f * e;
  // Lower case before upper case starts a new word even at zero gap, as in "word" and "Next". What
  // remains, such as upper before lower, gets the tightest limit, 1.35 at size 10.
  if (ch_lower && c_upper) return false;
  return f < 0.3f * e;
}

}  // namespace pdf_kestrel
