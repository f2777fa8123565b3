/*
 * Turns positioned text runs into merged text items. Stand-alone accents are first folded into
 * their base letters; the remaining runs are grouped into baseline clusters, taken page by page
 * from the largest y down. Each line then gets a merging order, through the bidi reorderer if it
 * holds right-to-left characters, and LineMerger joins neighbours whose style, size and gap agree,
 * adding spaces where gaps are wide enough. The steps share the runs vector and address it by
 * index or pointer, so it may shrink only in the accent step, before any line is built.
 */
#include "pdf_kestrel/extractor/run_building.h"

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <cstddef>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/text/baselines.h"
#include "pdf_kestrel/text/bidi.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/rtl_letters.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/text_kinds.h"
#include "pdf_kestrel/text/text_line.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

namespace {

// As a space threshold this means that no gap is ever wide enough, since gap > infinity is false.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Offsets are in bytes of the source text, so a character can be replaced in place.
struct CharAt {
  std::size_t start, length;
  char32_t cp;
};

// Ill-formed bytes come out as U+FFFD but keep the length they took, so the entries cover the text
// without holes: "aé" gives (0, 1) and (1, 2).
std::vector<CharAt> chars_with_offsets(std::string_view text) {
  std::vector<CharAt> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(i - start),
                   c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c)});
  }
  return out;
}

// Both read a window of four bytes, as a character list of it would, without building one.
std::optional<char32_t> first_cp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Four bytes hold any first character whole; one cut off behind it is not read.
  return *CodePointView(text.substr(0, std::min<std::size_t>(4, text.size()))).begin();
}

std::optional<char32_t> last_cp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<char32_t> last;
  // The window may open in the middle of a character. What those stray bytes decode to does not
  // matter, as only the last value is kept.
  for (char32_t c : CodePointView(text.substr(text.size() - std::min<std::size_t>(4, text.size())))) last = c;
  return last;
}

bool holds_rtl(std::string_view text) {
  // Right-to-left characters lie far above ASCII.
  if (is_ascii_text(text)) return false;
  const CodePointView chars(text);
  return std::any_of(chars.begin(), chars.end(), is_rtl_codepoint);
}

// Outer white space is ignored but inner is not: " 12 " passes, "1 2" and blank text do not.
bool only_ascii_digits(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bold is left out on purpose: the merger treats a change of weight as a seam of its own, where a
// space may still be due.
bool same_style(const TextItem& a, const TextItem& b) {
  return a.italic == b.italic && a.underline == b.underline && a.strikethrough == b.strikethrough;
}

// ---- phase 1: stand-alone accents ----

struct AccentMatch {
  // Index of the run that holds the base letter; glyph gives the bytes to overwrite in its text.
  std::size_t base;
  NonSpaceChar glyph;
  char32_t composed;
  // Width shared by the accent and the letter's estimated cell, used to choose between two
  // neighbours.
  float score;
};

// Tests whether accent run `a` sits over the nearest character of run `b`: its last non-blank one
// if `b` comes before, its first if after. Only whole-run widths are known, so that character's
// cell is estimated.
std::optional<AccentMatch> match_accent(const std::vector<TextItem>& runs, std::size_t a, std::size_t b, char32_t mark,
                                        bool previous) {
  const TextItem& A = runs[a];
  const TextItem& B = runs[b];
  if (accent_combining_mark(B.text)) return std::nullopt;
  if (A.page != B.page || !A.kind.is_text() || !B.kind.is_text() || A.rotation != 0 || B.rotation != 0) return std::nullopt;
  // Written as !(x > 0) so that a NaN is turned away too; the same form serves the tests below.
  if (!A.measured_width || !B.measured_width || !(A.width > 0) || !(B.width > 0)) return std::nullopt;
  if (holds_rtl(A.text) || holds_rtl(B.text) || !(B.font_size > 0)) return std::nullopt;
  if (!(std::fabs(A.y - B.y) <= 0.3f * B.font_size)) return std::nullopt;
  const std::optional<NonSpaceChar> glyph = next_non_space_char(B.text, previous);
  if (!glyph) return std::nullopt;
  std::size_t count = 0, blanks = 0;
  for (char32_t c : CodePointView(B.text)) {
    ++count;
    if (is_white_space_char(c)) ++blanks;
  }
  const float n = static_cast<float>(count);
  const float spaces = static_cast<float>(blanks);
  // Width given to one blank: an equal share of the run in a monospaced font, otherwise a fixed
  // part of the font size.
  const float advance = B.monospace == true ? B.width / n : 0.28f * B.font_size;
  const float w = B.width - spaces * advance;
  if (!(w > 0)) return std::nullopt;
  // The cell is the mean width of the non-blank characters, but at least 0.6 of the size. For
  // "cafe " at size 10 and width 22.8: the blank takes 2.8, the letters average 5, so the cell is
  // 6 wide and, seen from the end, spans x + 14 to x + 20. The divisor is not zero, as a non-blank
  // glyph was found.
  const float g = std::max(0.6f * B.font_size, w / (n - spaces));
  const float k = static_cast<float>(glyph->skipped);
  float left, right;
  if (previous) {
    right = B.x + B.width - advance * k;
    left = right - g;
  } else {
    left = B.x + advance * k;
    right = left + g;
  }
  const float c = A.x + A.width * 0.5f;
  // The accent's centre may miss the cell by up to a quarter of the accent's own width.
  if (!(c >= left - 0.25f * A.width && c <= right + 0.25f * A.width)) return std::nullopt;
  char32_t base = glyph->code_point;
  // Dotless i and j are commonly set under accents but have no composed forms with them, so the
  // plain letters stand in: U+0131 with an acute gives í.
  if (base == 0x0131) base = U'i';
  if (base == 0x0237) base = U'j';
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return std::nullopt;
  const UChar32 composed = nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
  // A negative result means the pair has no single composed character; the accent then stays a run
  // of its own.
  if (composed < 0) return std::nullopt;
  const float score = std::max(0.0f, std::min(right, A.x + A.width) - std::max(left, A.x));
  return AccentMatch{b, *glyph, static_cast<char32_t>(composed), score};
}

// Accents are offered only to the runs directly before and after them in the list. The clip and
// exclusion lists run parallel to the runs and must shrink with them.
void compose_accents(std::vector<TextItem>& runs, std::vector<ClipBox>& clips, std::vector<bool>& excluded) {
  std::vector<bool> remove(runs.size(), false);
  bool any = false;
  for (std::size_t a = 0; a < runs.size(); ++a) {
    if (excluded[a]) continue;
    const std::optional<char32_t> mark = accent_combining_mark(runs[a].text);
    if (!mark) continue;
    std::optional<AccentMatch> best;
    auto consider = [&](std::size_t b, bool previous) {
      if (excluded[b] || remove[b]) return;
      std::optional<AccentMatch> m = match_accent(runs, a, b, *mark, previous);
      // The score must be strictly greater, so on a tie the run before the accent wins.
      if (m && (!best || m->score > best->score)) best = m;
    };
    if (a > 0) consider(a - 1, true);
    if (a + 1 < runs.size()) consider(a + 1, false);
    if (!best) continue;
    std::string composed;
    append_utf8(composed, best->composed);
    // The byte range is used at once, before anything else edits that text. The length may change:
    // "cafe" with an acute grows from four bytes to five. A later accent on the same run is
    // matched against the new text.
    runs[best->base].text.replace(best->glyph.byte_start, best->glyph.byte_length, composed);
    remove[a] = true;
    any = true;
  }
  if (!any) return;
  std::size_t w = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (remove[i]) continue;
    // Closes the holes in one pass, keeping order. The test avoids moving a string onto itself,
    // which could lose its text.
    if (w != i) {
      runs[w] = std::move(runs[i]);
      clips[w] = clips[i];
      excluded[w] = excluded[i];
    }
    ++w;
  }
  runs.resize(w);
  clips.resize(w);
  excluded.resize(w);
}

// ---- phase 2: lines ----

struct Line {
  std::vector<std::size_t> order;  // run indices in merging order
  bool rtl = false;
  // Runs stay in the order they were given instead of being sorted; the merger then tolerates
  // steps backwards.
  bool content_order = false;
  // Makes a right-to-left line use gap_factor in place of the fixed factors in space_due.
  bool gap_mode = false;
  // Multiple of the smaller neighbouring font size that a gap must exceed to become a space.
  float gap_factor = kInfinity;
};

// Otsu's split of the gaps of a mostly one-glyph right-to-left line into letter and word gaps.
void choose_rtl_gaps(const std::vector<const TextItem*>& refs, Line& line) {
  const std::size_t m = refs.size();
  std::size_t single = 0;
  for (const TextItem* r : refs) single += utf8_char_count(r->text) == 1;
  // Needs at least four runs, 70% of them single characters: of ten runs, seven. Otherwise the
  // line keeps its default gap settings.
  if (!(m > 3 && m * 7 <= single * 10)) return;
  std::vector<float> gaps;
  float right = -kInfinity;
  for (std::size_t k = 0; k < m; ++k) {
    const TextItem& r = *refs[k];
    // Marks neither give a gap nor move the right edge, so the gap is measured between the letters
    // around them; pairs of number tokens can be left out as well.
    if (k > 0 && items_join_test(*refs[k - 1], r)) {
      const float g = (r.x - right) / std::max(std::min(refs[k - 1]->font_size, r.font_size), 1.0f);
      if (std::isfinite(g)) gaps.push_back(g);
    }
    if (!is_mark_like_item(r)) right = std::max(right, r.x + cap_item_width(r));
  }
  std::sort(gaps.begin(), gaps.end());
  const std::size_t n = gaps.size();
  if (n == 0) return;
  double m1 = 0, m2 = 0;
  {
    double total = 0;
    for (float g : gaps) total += g;
    m1 = m2 = total / static_cast<double>(n);
    double best = -1, below = 0;
    // Tries each cut of the sorted gaps and keeps the one with the largest k(n - k)(hi - lo)²,
    // where hi and lo are the means of the two sides. Gaps 0.05, 0.05, 0.4, 0.4 score 0.49 when
    // cut in the middle and about 0.16 elsewhere, giving means 0.05 and 0.4.
    for (std::size_t k = 1; k < n; ++k) {
      below += gaps[k - 1];
      const double lo = below / static_cast<double>(k), hi = (total - below) / static_cast<double>(n - k);
      const double score = static_cast<double>(k) * static_cast<double>(n - k) * (hi - lo) * (hi - lo);
      if (score > best) {
        best = score;
        m1 = lo;
        m2 = hi;
      }
    }
  }
  // Without two distinct classes no gap is a word gap. If the gap at the upper quartile is small
  // too, gap mode with an infinite factor rules out spaces by distance; otherwise the fixed
  // factors apply. A single gap lands here, as both means are equal.
  if (m2 < 0.2 || m2 - m1 < 0.12) {
    line.gap_factor = kInfinity;
    line.gap_mode = gaps[(3 * n) / 4] <= 0.13f;
  } else {
    // Halfway between the two means: 0.05 and 0.4 give 0.225.
    line.gap_factor = static_cast<float>((m1 + m2) / 2);
    line.gap_mode = true;
  }
}

bool is_symbol_char(char32_t c) {
  return c == U'*' || c == U'+' || c == U'<' || c == U'=' || c == U'>' || c == U'[' || c == U']' || c == U'^' ||
         c == U'_' || c == U'{' || c == U'|' || c == U'}' || c == 0x02C6;
}

bool starts_lower(std::string_view text) {
  const std::optional<char32_t> c = first_cp(trim_white_space(text));
  return c && is_lower_case(*c) && is_word_letter(*c);
}

// A line drawn in an order of its own that x order would scramble: a wrapped list entry or
// a word set back before the text it belongs to.
bool keeps_content_order(const std::vector<const TextItem*>& refs) {
  // The caller passes two runs or more, which front() and the m - 1 below rely on.
  const std::size_t m = refs.size();
  std::size_t symbols = 0, visible = 0;
  for (const TextItem* r : refs) {
    for (char32_t c : CodePointView(r->text)) {
      if (is_white_space_char(c)) continue;
      ++visible;
      symbols += is_symbol_char(c);
    }
  }
  // With more than a quarter of the visible characters being symbols, the drawn order is not
  // trusted.
  if (visible > 0 && symbols * 4 > visible) return false;
  const float first_size = refs.front()->font_size;
  float largest = 0;
  for (const TextItem* r : refs) {
    if (!(std::fabs(r->font_size - first_size) <= 0.25f * first_size)) return false;
    largest = std::max(largest, r->font_size);
  }
  // A sorted copy for measuring the spread; refs must keep its order, since that order is what is
  // being judged.
  std::vector<const TextItem*> by_x = refs;
  std::stable_sort(by_x.begin(), by_x.end(), [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
  float right = by_x.front()->x + cap_item_width(*by_x.front());
  for (std::size_t k = 1; k < m; ++k) {
    // An empty stretch wider than 2.5 times the largest size means the runs do not form one block
    // of text. The furthest right edge so far is used, so a short run inside a long one opens no
    // false gap.
    if (by_x[k]->x > right + 2.5f * largest) return false;
    right = std::max(right, by_x[k]->x + cap_item_width(*by_x[k]));
  }
  if (!(right - by_x.front()->x <= 36 * largest)) return false;
  // The nearest bullet before each position, and the first non-blank run after each run.
  std::vector<std::optional<std::size_t>> bullet_before(m);
  for (std::size_t k = 1; k < m; ++k)
    bullet_before[k] = is_bullet_text(refs[k - 1]->text) ? std::optional<std::size_t>(k - 1) : bullet_before[k - 1];
  std::vector<std::optional<std::size_t>> nonblank_after(m);
  // Runs from m - 2 down to 0; the last position has nothing after it and stays empty.
  for (std::size_t k = m - 1; k-- > 0;)
    nonblank_after[k] = !trim_white_space(refs[k + 1]->text).empty() ? std::optional<std::size_t>(k + 1)
                                                                     : nonblank_after[k + 1];
  for (std::size_t k = 1; k < m; ++k) {
    const TextItem& P = *refs[k - 1];
    const TextItem& Q = *refs[k];
    const float s = std::max(P.font_size, Q.font_size);
    // Only a real step back counts: Q starts left of P yet reaches past P's start. At size 10 with
    // P at 100, a Q at 90 and 20 wide passes, while one ending at 102 does not.
    if (!(Q.x < P.x - 0.25f * s && Q.x + cap_item_width(Q) > P.x + 0.25f * s)) continue;
    // First case: a bullet came earlier, Q starts at most three sizes to the right of it, and the
    // first text after the bullet is short and holds a break.
    if (const auto b = bullet_before[k - 1]; b && refs[*b]->x + 3 * s >= Q.x) {
      if (const auto after = nonblank_after[*b]) {
        const std::string_view t = refs[*after]->text;
        if (utf8_char_count(t) < 9 && has_break_in_first_24_chars(t)) return true;
      }
    }
    // Second case: one of the four runs before Q is a short word near Q's start, and Q goes on in
    // lower case.
    if (find_prev_item_near_x(std::span<const TextItem* const>(refs.data(), k), 4, Q.x, s) && starts_lower(Q.text) &&
        has_break_in_first_24_chars(Q.text))
      return true;
  }
  return false;
}

// ---- phase 3: letter-spaced stretches ----

struct Stretch {
  std::size_t end;    // one past the last run of the stretch, in line positions
  float threshold;    // absolute space threshold within it
};

// The last range includes full-width letters and digits, so these count as CJK rather than Latin
// in the stretch test.
bool is_cjk_stretch_char(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Looks from position p for single-character runs set with wide, even gaps, where the usual
// factors would put a space after each letter. No result means that the usual thresholds apply.
std::optional<Stretch> letter_spaced_stretch(const std::vector<TextItem>& runs, const Line& line, std::size_t p) {
  const TextItem& first = runs[line.order[p]];
  const float s0 = first.font_size;
  if (utf8_char_count(first.text) != 1 || !(s0 > 0)) return std::nullopt;
  std::vector<float> gaps;
  float right = first.x + cap_item_width(first);
  std::size_t q = p + 1;
  for (; q < line.order.size(); ++q) {
    const TextItem& r = runs[line.order[q]];
    if (!(std::fabs(r.font_size - s0) <= 0.2f * s0) || r.bold != first.bold || !same_style(r, first)) break;
    // A mark stays in the stretch without adding a gap; it can only push the right edge outwards.
    if (is_mark_like_item(r)) {
      right = std::max(right, r.x + cap_item_width(r));
      continue;
    }
    if (utf8_char_count(r.text) != 1) break;
    const float g = r.x - right;
    if (!(g >= -0.5f * s0 && g <= 0.5f * s0)) break;
    gaps.push_back(g / s0);
    right = r.x + cap_item_width(r);
  }
  // Two gaps, that is three spaced characters, are the least that can show a pattern.
  if (gaps.size() < 2) return std::nullopt;
  bool lower = false, cjk = false, latin = false;
  for (std::size_t k = p; k < q; ++k) {
    for (char32_t c : CodePointView(runs[line.order[k]].text)) {
      // Beyond ASCII any letter that is not upper case counts as lower, caseless ones included.
      // CJK text is let through again below.
      if ((c >= 'a' && c <= 'z') || (c > 0xA9 && is_word_letter(c) && !is_upper_case(c))) lower = true;
      if (is_cjk_stretch_char(c)) cjk = true;
      else if (c < 0x80 ? (std::isalnum(static_cast<unsigned char>(c)) != 0) : (is_word_letter(c) || is_digit_char(c)))
        latin = true;
    }
  }
  const bool cjk_stretch = cjk && !latin;
  if (lower && !cjk_stretch) return std::nullopt;
  std::sort(gaps.begin(), gaps.end());
  const float median = gaps[gaps.size() / 2];
  // Two or three gaps are thin evidence, so they must also be nearly equal: 0.10 and 0.12 pass,
  // 0.10 and 0.15 do not. Longer stretches need only a median above 0.075.
  if (gaps.size() < 4) {
    if (!(median >= 0.09f && gaps.back() <= 1.4f * std::max(gaps.front(), 0.01f))) return std::nullopt;
  } else if (!(median > 0.075f)) {
    return std::nullopt;
  }
  float t = kInfinity;
  if (!cjk_stretch) {
    // Zero or negative gaps are raised to a small floor so the ratios below stay finite and
    // positive; the sorted order is kept.
    for (float& g : gaps) g = std::max(g, 0.01f);
    float best_ratio = 0;
    std::size_t best = 0;
    for (std::size_t k = 1; k < gaps.size(); ++k) {
      const float ratio = gaps[k] / gaps[k - 1];
      if (ratio > best_ratio) {
        best_ratio = ratio;
        best = k;
      }
    }
    // The largest relative jump parts letter gaps from word gaps. For 0.1, 0.1, 0.12, 0.4 the jump
    // is 3.3 and the cut 0.26, or 2.6 units at size 10. Without a clear jump the stretch is one
    // word and gets no spaces.
    if (best_ratio >= 1.4f) t = (gaps[best - 1] + gaps[best]) / 2;
  }
  return Stretch{q, s0 * t};
}

// ---- phase 4: merging ----

bool is_digit_ascii(std::optional<char32_t> c) { return c && *c >= '0' && *c <= '9'; }

// At a bold seam no space goes inside a number: 1|2, 1|%, 1|,5, 1,|5, 1-|5.
bool number_seam(std::string_view run_text, std::string_view next_text) {
  // Eight bytes hold the last two characters whole, and only those two are read, so a window
  // opening inside a character does no harm.
  const std::vector<CharAt> tail = chars_with_offsets(run_text.substr(run_text.size() - std::min<std::size_t>(8, run_text.size())));
  const std::optional<char32_t> p = tail.empty() ? std::nullopt : std::optional<char32_t>(tail.back().cp);
  const std::optional<char32_t> p2 = tail.size() < 2 ? std::nullopt : std::optional<char32_t>(tail[tail.size() - 2].cp);
  const std::optional<char32_t> q = first_cp(next_text);
  if (is_digit_ascii(p) && (is_digit_ascii(q) || q == U'%' || q == U',' || q == U'.')) return true;
  const bool sign_or_separator = p == U'+' || p == U'-' || p == U',' || p == U'.';
  // The digit before the sign or separator is required: "1-" before "5" is inside a number, a lone
  // "-" is not.
  return sign_or_separator && is_digit_ascii(p2) && is_digit_ascii(q);
}

// Lets a smaller upper-case run follow a larger capital, such as "W" at 12 and "ORLD" at 9, a
// ratio of 0.75. The merger then skips both its size test and the space.
bool small_caps_waiver(const TextItem& R, const TextItem& N, std::string_view run_text, float gap) {
  const float ratio = N.font_size / R.font_size;
  if (!(ratio >= 0.55f && ratio < 1) || !(gap >= -0.2f * R.font_size && gap <= 0.15f * R.font_size)) return false;
  bool letter = false;
  for (char32_t c : CodePointView(N.text)) {
    if (is_digit_char(c)) return false;
    if (is_word_letter(c)) {
      if (!is_upper_case(c)) return false;
      letter = true;
    }
  }
  if (!letter) return false;
  const std::string_view trimmed = trim_white_space(run_text);
  const std::optional<char32_t> end = last_cp(trimmed);
  // After a digit only an ordinal ending may join, so "5" takes "TH" but no other small capitals.
  if (is_digit_ascii(end)) {
    const std::string_view suffix = trim_white_space(N.text);
    return suffix == "TH" || suffix == "ST" || suffix == "ND" || suffix == "RD";
  }
  // Punctuation at the end is passed over: the last letter decides, and it must be upper case.
  std::optional<char32_t> last_letter;
  for (char32_t c : CodePointView(trimmed))
    if (is_word_letter(c)) last_letter = c;
  return last_letter && is_upper_case(*last_letter);
}

// True when both runs have clip boxes that share no more than a sliver of width and each run fits
// its own box. Such runs stay apart however close they are.
bool clips_apart(const ClipBox& a, const ClipBox& b, const TextItem& ra, const TextItem& rb) {
  if (!a.present || !b.present) return false;
  if (std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 0.01f) return false;
  return item_within_box(Box{a.x0, a.y0, a.x1, a.y1}, ra) && item_within_box(Box{b.x0, b.y0, b.x1, b.y1}, rb);
}

// Merges one line and appends its items to the output. It holds references only, so the runs,
// clips, line and output must outlive it, and it may move texts out of the runs.
class LineMerger {
 public:
  LineMerger(std::vector<TextItem>& runs, const std::vector<ClipBox>& clips, const Line& line,
             std::vector<TextItem>& out)
      : runs_(runs), clips_(clips), line_(line), out_(out) {}

  void merge() {
    // merge_from returns a position past p every time, so the loop ends.
    std::size_t p = 0;
    while (p < line_.order.size()) p = merge_from(p);
  }

 private:
  const TextItem& at(std::size_t pos) const { return runs_[line_.order[pos]]; }

  // A run drawn with its glyphs moving back from its origin (x) has a negative width: it
  // covers [x + width, x].
  static float low_edge(const TextItem& t) { return t.x + std::min(t.width, 0.0f); }
  static float high_edge(const TextItem& t) { return t.x + std::max(t.width, 0.0f); }

  float gap_to(const TextItem& last, float right, const TextItem& n) const {
    // When a right-to-left line steps left, the gap lies between the last run's left edge and the
    // next run's right edge. With the last at 100 and the next at 80, 15 wide, it is 5. For a
    // negative width x is itself the right edge.
    if (line_.rtl && n.x < last.x) return low_edge(last) - (n.width < 0 ? n.x : n.x + cap_item_width(n));
    return n.x - right;
  }

  bool space_due(const TextItem& R, const TextItem& N, const std::string& text, float gap,
                 std::optional<float> stretch_threshold) const {
    const std::optional<char32_t> a = last_cp(text), b = first_cp(N.text);
    // A blank on either side already parts the words, so no second one is added.
    if ((a && is_white_space_char(*a)) || (b && is_white_space_char(*b))) return false;
    // In content order the text after a bullet may lie to its left, where the gap says nothing, so
    // the space is given regardless.
    if (line_.content_order && is_bullet_text(text) && !N.text.empty()) return true;
    float threshold;
    if (stretch_threshold) {
      threshold = *stretch_threshold;
    } else if (line_.rtl && line_.gap_mode) {
      threshold = std::max(std::min(R.font_size, N.font_size), 1.0f) * line_.gap_factor;
    } else {
      float factor = 0.08f;
      // Closing punctuation needs a wider gap than letters do. At size 12 the thresholds are 3
      // before a comma, 1.56 between two lower-case letters and 0.96 otherwise.
      if (b && (*b == U')' || *b == U',' || *b == U'.' || *b == U';' || *b == U']' || *b == U'}')) {
        factor = 0.25f;
      } else if ((a && b && is_lower_case(*a) && is_word_letter(*a) && is_lower_case(*b) && is_word_letter(*b)) ||
                 (a && b && is_rtl_codepoint(*a) && is_rtl_codepoint(*b))) {
        factor = 0.13f;
      }
      threshold = R.font_size * factor;
    }
    return gap > threshold;
  }

  std::size_t merge_from(std::size_t p) {
    const std::size_t first_index = line_.order[p];
    const TextItem& R = runs_[first_index];
    // The merged text is the first run's own until another run joins it: only then is it
    // copied, so that a run left alone hands its text to the item. Runs before `p` are not
    // read again; a right-to-left line's order may name a run twice, so it always copies.
    std::string grown;
    bool joined = false;
    auto text_so_far = [&]() -> const std::string& { return joined ? grown : R.text; };
    auto append = [&](std::string_view more) {
      if (!joined) grown = R.text, joined = true;
      grown += more;
    };
    bool decoder_flag = R.decoder_flag;
    float right = R.x + cap_item_width(R);
    float min_x = low_edge(R), max_right = high_edge(R);
    std::size_t last_index = first_index;
    // Sought only from the item's first run; its threshold holds up to the end of the stretch, and
    // the usual rules apply after it.
    const std::optional<Stretch> stretch = letter_spaced_stretch(runs_, line_, p);
    std::size_t q = p + 1;
    for (; q < line_.order.size(); ++q) {
      const std::size_t n_index = line_.order[q];
      const TextItem& N = runs_[n_index];
      const TextItem& last = runs_[last_index];
      const float gap = gap_to(last, right, N);
      bool waiver = false;
      if (!(std::fabs(N.font_size - R.font_size) <= 0.2f * R.font_size)) {
        waiver = small_caps_waiver(R, N, text_so_far(), gap);
        if (!waiver) break;
      }
      if (!same_style(R, N) || !is_upright(R.rotation) || !is_upright(N.rotation) ||
          R.measured_width != N.measured_width)
        break;
      const bool mark = is_mark_like_item(N);
      // A bullet in content order may stand further from its text than words do from each other.
      const float limit = (line_.content_order && is_bullet_text(last.text) ? 1.2f : 0.5f) * R.font_size;
      if (gap > limit) break;
      if (gap < -0.5f * R.font_size && !line_.content_order && !mark) break;
      // A NaN gap passes both comparisons above, since each is false for it, and so needs its own
      // test.
      if (std::isnan(gap)) break;
      if (clips_apart(clips_[last_index], clips_[n_index], last, N)) break;
      // Digits set higher or lower than other digits and covering the same width, as in a
      // fraction, must not run together into one number.
      if (!line_.content_order && std::fabs(N.y - R.y) > 0.3f * R.font_size) {
        const float cap = cap_item_width(N);
        const float overlap = std::min(right, N.x + cap) - std::max(min_x, N.x);
        if (overlap > 0.5f * cap && only_ascii_digits(text_so_far()) && only_ascii_digits(N.text)) break;
      }
      const std::optional<float> threshold =
          stretch && q < stretch->end ? std::optional<float>(stretch->threshold) : std::nullopt;
      const bool space = !waiver && space_due(R, N, text_so_far(), gap, threshold);
      // A change of weight ends the item. A space due at the seam is put at the end of this one,
      // because the next item starts afresh and knows nothing of the gap.
      if (N.bold != R.bold) {
        if (space && !number_seam(text_so_far(), N.text)) append(" ");
        break;
      }
      if (space) append(" ");
      append(N.text);
      decoder_flag = decoder_flag || N.decoder_flag;
      const float edge = N.x + cap_item_width(N);
      // A mark, or a run set back in content order, must not pull the edge left, or the next gap
      // would come out too wide.
      right = mark || line_.content_order ? std::max(right, edge) : edge;
      min_x = std::min(min_x, low_edge(N));
      max_right = std::max(max_right, high_edge(N));
      last_index = n_index;
    }
    std::string text;
    if (joined) text = std::move(grown);
    else if (line_.rtl) text = R.text;
    else text = std::move(runs_[first_index].text);
    // Copies the other fields from the first run. Its text may just have been moved away, so it is
    // set again on the next line.
    TextItem item = R;
    item.text = decompose_presentation_forms(std::move(text));
    strip_glue_markers(item.text);
    item.decoder_flag = decoder_flag;
    item.script_shift = 0;
    // A measured left-to-right item starts at its first run and ends at the current right edge.
    // Otherwise the first run need not be the leftmost, so the full extent is used and x moves to
    // its low end.
    if (R.measured_width && !line_.rtl) {
      item.width = right - R.x;
    } else {
      item.x = min_x;
      item.width = max_right - min_x;
    }
    out_.push_back(std::move(item));
    return q;
  }

  std::vector<TextItem>& runs_;
  const std::vector<ClipBox>& clips_;
  const Line& line_;
  std::vector<TextItem>& out_;
};

}  // namespace

std::optional<char32_t> accent_combining_mark(std::string_view text) {
  // No character, nor a byte read as U+FFFD, takes more than four bytes: a longer text holds
  // more than one, and is not read through.
  if (text.size() > 4) return std::nullopt;
  const CodePointView chars(text);
  if (chars.size() != 1) return std::nullopt;
  // Maps a spacing accent to its combining form, which composition needs: the acute U+00B4 becomes
  // U+0301. Other characters are not accents here.
  switch (*chars.begin()) {
    case 0x0060: return 0x0300;
    case 0x00A8: return 0x0308;
    case 0x00AF: return 0x0304;
    case 0x00B4: return 0x0301;
    case 0x00B8: return 0x0327;
    case 0x02C6: return 0x0302;
    case 0x02C7: return 0x030C;
    case 0x02D8: return 0x0306;
    case 0x02D9: return 0x0307;
    case 0x02DA: return 0x030A;
    case 0x02DB: return 0x0328;
    case 0x02DC: return 0x0303;
    case 0x02DD: return 0x030B;
    default: return std::nullopt;
  }
}

// Offsets count from the start of the text in both directions: "ab " read from the end gives start
// 1, length 1, skipped 1. Blank or empty text gives no result.
std::optional<NonSpaceChar> next_non_space_char(std::string_view text, bool from_end) {
  const std::vector<CharAt> chars = chars_with_offsets(text);
  std::size_t skipped = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const CharAt& c = chars[from_end ? chars.size() - 1 - k : k];
    if (is_white_space_char(c.cp)) {
      ++skipped;
      continue;
    }
    return NonSpaceChar{c.start, c.length, c.cp, skipped};
  }
  return std::nullopt;
}

namespace {

// The logical order of a text painted in visual order, in the direction its letters lean to.
std::string logical_order_text(const std::string& visual) {
  std::string out;
  for (const BidiEntry& e : reorder_run_text(lists::chars_to_bidi_entries(visual), text_is_rtl_dominant(visual)))
    append_utf8(out, e.ch);
  return out;
}

}  // namespace

std::vector<TextItem> build_text_items(std::vector<TextItem> runs, std::span<const ClipBox> clip_boxes,
                                       bool drawn_forward, const std::vector<bool>& excluded_in) {
  if (runs.empty()) return runs;
  std::vector<ClipBox> clips(runs.size());
  // Either side list may be shorter or longer than the runs: missing entries keep their defaults
  // and extra ones are ignored.
  std::copy_n(clip_boxes.begin(), std::min(clip_boxes.size(), runs.size()), clips.begin());
  std::vector<bool> excluded(runs.size(), false);
  for (std::size_t i = 0; i < std::min(excluded_in.size(), runs.size()); ++i) excluded[i] = excluded_in[i];
  // Must come before clustering, because it removes runs and shifts the indices of those behind
  // them.
  compose_accents(runs, clips, excluded);

  std::vector<BaselineCluster> clusters = group_baseline_clusters(runs);
  std::vector<std::size_t> cluster_order(clusters.size());
  for (std::size_t i = 0; i < cluster_order.size(); ++i) cluster_order[i] = i;
  // Pages go up and y goes down; clusters that tie keep the order they were found in.
  std::stable_sort(cluster_order.begin(), cluster_order.end(), [&](std::size_t a, std::size_t b) {
    if (clusters[a].page != clusters[b].page) return clusters[a].page < clusters[b].page;
    return total_order_key(clusters[a].y) > total_order_key(clusters[b].y);
  });

  // A page that places the glyphs of its right-to-left runs from right to left (a run's
  // pen moving back, its width negative) holds their texts in logical order; one whose runs
  // of several such characters all advance left to right holds them in visual order. Short
  // runs of the first kind may still advance a little: the page is judged as a whole.
  auto multi_char_rtl = [](const TextItem& r) { return holds_rtl(r.text) && utf8_char_count(r.text) > 1; };
  std::size_t advancing = 0, retreating = 0;
  for (const TextItem& r : runs)
    if (multi_char_rtl(r)) (r.width > 0 ? advancing : retreating) += r.width != 0 ? 1 : 0;
  // Retreating runs must be fewer than one in twenty of the advancing ones: against 100, four are
  // allowed and five are not. Runs of zero width count for neither side.
  const bool visual_runs = drawn_forward && advancing > 0 && retreating * 20 < advancing;

  std::vector<TextItem> out;
  out.reserve(runs.size());
  // Points into runs, which keeps its size from here on, so an index can be recovered by
  // subtracting the vector's data pointer.
  std::vector<const TextItem*> refs;
  for (std::size_t c : cluster_order) {
    Line line;
    refs.clear();
    for (std::size_t i : clusters[c].items) refs.push_back(&runs[i]);
    line.rtl = std::any_of(refs.begin(), refs.end(), [](const TextItem* r) { return holds_rtl(r->text); });
    if (line.rtl) {
      // The reorderer takes every run's text as logical. On a page whose right-to-left runs
      // all advance left to right (word processors draw such text so) each run holds its
      // characters as painted, in visual order: it is read back into logical order first.
      if (visual_runs)
        for (const TextItem* r : refs) {
          TextItem& run = runs[static_cast<std::size_t>(r - runs.data())];
          if (multi_char_rtl(run)) run.text = logical_order_text(run.text);
        }
      // Ordering comes first, as choose_rtl_gaps measures between neighbours in refs; the
      // reorderer then needs the gap settings it chose.
      order_line_items(refs);
      choose_rtl_gaps(refs, line);
      const ItemTexts texts = bidi_reorder_item_refs(refs, line.gap_factor, line.gap_mode, drawn_forward, false);
      for (const auto& [k, text] : texts) {
        if (k >= refs.size()) continue;
        const std::size_t index = static_cast<std::size_t>(refs[k] - runs.data());
        line.order.push_back(index);
        // The merger reads texts from the runs, so the reordered text has to be stored there
        // before it starts.
        runs[index].text = text;
      }
    } else {
      // Judged before any sorting, which would destroy the drawn order it looks at.
      line.content_order = refs.size() > 1 && keeps_content_order(refs);
      if (!line.content_order) order_line_items(refs);
      for (const TextItem* r : refs) line.order.push_back(static_cast<std::size_t>(r - runs.data()));
    }
    LineMerger(runs, clips, line, out).merge();
  }
  return out;
}

// Two number tokens are kept apart when at least one is Numeric, and a mark joins with nothing.
bool items_join_test(const TextItem& a, const TextItem& b) {
  const NumberToken ta = number_token(a.text), tb = number_token(b.text);
  if (ta != NumberToken::None && tb != NumberToken::None &&
      (ta == NumberToken::Numeric || tb == NumberToken::Numeric))
    return false;
  return !is_mark_like_item(a) && !is_mark_like_item(b);
}

// Looks back from the nearest run, and runs that are not short words use up the look-back too. At
// x 100 and size 10 a short word starting from 95 to 140 is a match.
bool find_prev_item_near_x(std::span<const TextItem* const> preceding, std::size_t look_back, float x, float size) {
  std::size_t seen = 0;
  for (std::size_t i = preceding.size(); i-- > 0 && seen < look_back; ++seen) {
    const TextItem& it = *preceding[i];
    if (is_short_word(it.text) && it.x >= x - 0.5f * size && it.x <= x + 4 * size) return true;
  }
  return false;
}

}  // namespace pdf_kestrel
