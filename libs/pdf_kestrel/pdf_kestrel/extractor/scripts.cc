/*
 * Finds small raised or lowered runs beside larger text and ties each to its base item.
 * detect_scripts reorders the items line by line, picks short marker-like tokens on each page, has
 * gather_runs join neighbours and has choose_base look for the larger text they belong to. Short
 * digit runs are then written into the base as Unicode super- or subscript digits; other runs with
 * a base collapse into their first item, which records its shift. The passes share indices into
 * one item vector, so items are only flagged as removed until the final copy.
 */
#include "pdf_kestrel/extractor/scripts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <unicode/uchar.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/text/baselines.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

// Means "no index". Being the largest value, it also fails a `< size()` check.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Beyond ASCII, whatever Unicode gives a numeric type counts, so ² and ½ are numeric here as well
// as the digits of other scripts.
bool is_numeric_char(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  return c > 0x7F && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Punctuation and reference signs a marker may contain although they are neither letters nor
// numbers, as in "(1)" or "†".
bool is_marker_symbol(char32_t c) {
  switch (c) {
    case '#': case '\'': case '(': case ')': case '*': case '+': case ',': case '-': case '.': case '/':
    case ':': case ';': case '[': case ']': case '{': case '}':
    case 0x00A7: case 0x00A9: case 0x00AE: case 0x00B6: case 0x2013: case 0x2016: case 0x2020: case 0x2021:
    case 0x2032: case 0x2033: case 0x204E: case 0x2122: case 0x2212: case 0x2217: case 0x22C6:
      return true;
    default:
      return false;
  }
}

// What may end a word that digits are attached to as a footnote or an exponent.
bool ends_attachable_word(char32_t c) {
  switch (c) {
    case '!': case '"': case '\'': case ')': case ',': case '.': case ':': case ';': case '?': case ']': case '}':
    case 0x2019: case 0x201D:
      return true;
    default:
      return is_word_letter(c);
  }
}

std::optional<char32_t> first_char(std::string_view text) { return first_code_point(text); }
std::optional<char32_t> last_char(std::string_view text) { return last_code_point(text); }

float right_edge(const TextItem& t) { return t.x + t.effective_width(); }

// A run being gathered: its items and the y bucket its last item was filed under.
struct Gathering {
  std::vector<std::size_t> items;
};

// Candidates joined into runs left to right. A candidate tries the runs from the newest
// to the oldest; the runs are filed by the y of their last item so that it tries only
// those within reach (|Δy| ≤ 0.75 lies in the neighbouring unit buckets).
std::vector<Gathering> gather_runs(const std::vector<std::size_t>& candidates, const std::vector<TextItem>& items) {
  std::vector<Gathering> runs;
  std::map<std::int64_t, std::vector<std::size_t>> by_y;
  auto bucket = [](float y) { return static_cast<std::int64_t>(std::floor(static_cast<double>(y))); };
  for (std::size_t c : candidates) {
    const TextItem& item = items[c];
    std::size_t chosen = kNone;
    // An item without a finite y opens a run of its own and is not filed, so no later candidate
    // can join it.
    if (std::isfinite(item.y)) {
      const std::int64_t b = bucket(item.y);
      for (std::int64_t k = b - 1; k <= b + 1; ++k) {
        auto it = by_y.find(k);
        if (it == by_y.end()) continue;
        for (std::size_t r : it->second) {
          // The three buckets are visited by y, not by age, so the highest run index seen so far
          // is kept to make the newest matching run win.
          if (chosen != kNone && r <= chosen) continue;
          const TextItem& last = items[runs[r].items.back()];
          if (bucket(last.y) != k) continue;  // filed before the run grew elsewhere
          if (!(std::fabs(item.y - last.y) <= 0.75f)) continue;
          const float gap = item.x - right_edge(last);
          const float m = std::fmax(item.font_size, last.font_size);
          // With both sizes 6, the next item may overlap the last by up to 6 or leave a gap of up
          // to 2.1; sizes may differ by a fifth of the larger one.
          if (gap >= -m && gap <= 0.35f * m && std::fabs(item.font_size - last.font_size) <= 0.2f * m) chosen = r;
        }
      }
    }
    if (chosen == kNone) {
      runs.push_back(Gathering{{c}});
      chosen = runs.size() - 1;
    } else {
      runs[chosen].items.push_back(c);
    }
    if (std::isfinite(item.y)) {
      auto& filed = by_y[bucket(item.y)];
      if (filed.empty() || filed.back() != chosen) filed.push_back(chosen);
    }
  }
  return runs;
}

// The base picked for a run. `after` is true when the run stands to the right of the base, `gap`
// is the distance between them with overlaps counted as 0, and `base` stays kNone when nothing
// qualifies.
struct BaseChoice {
  std::size_t base = kNone;
  float gap = 0;
  bool after = true;
};

// `by_y` must be sorted by y in the total order, since the search starts with a binary search and
// stops at the first item above the window.
BaseChoice choose_base(const std::vector<std::size_t>& run, const std::vector<TextItem>& items,
                       const std::vector<std::size_t>& by_y, float window) {
  const TextItem& first = items[run.front()];
  const TextItem& last = items[run.back()];
  float largest = 0, largest_marked = 0;
  for (std::size_t i : run) {
    const TextItem& t = items[i];
    largest = std::fmax(largest, t.font_size);
    const CodePointView chars(t.text);
    if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return is_word_letter(c) || is_numeric_char(c); }))
      largest_marked = std::fmax(largest_marked, t.font_size);
  }
  // The size of letters and numbers decides, so a slightly larger comma does not distort it:
  // digits of 6 with a comma of 7 give 6. If they are more than a fifth smaller than the largest
  // item, or there are none, the largest size is used.
  const float size = (!(largest_marked > 0) || largest - largest_marked > 0.2f * largest) ? largest : largest_marked;
  const float run_centre = (first.x + last.x + last.effective_width()) / 2;
  const float low = first.y - window, high = first.y + window;
  auto start = std::partition_point(by_y.begin(), by_y.end(),
                                    [&](std::size_t i) { return total_less(items[i].y, low); });
  BaseChoice best;
  for (auto it = start; it != by_y.end(); ++it) {
    const TextItem& cand = items[*it];
    if (total_less(high, cand.y)) break;
    if (std::find(run.begin(), run.end(), *it) != run.end()) continue;
    const float b = cand.font_size;
    const float ratio = size / b;
    // A run of size 6 fits a base of size 10 (0.6) but not one of size 7 (0.86). The negated form
    // also rejects a NaN ratio.
    if (!(ratio >= 0.4f && ratio <= 0.75f)) continue;
    const float d = first.y - cand.y;
    // For a base of size 10 the run may sit from 4.5 below to 6 above its baseline, but must be at
    // least 1 away, or it counts as text on the same line.
    if (!(d >= -0.45f * b && d <= 0.6f * b && std::fabs(d) >= 0.1f * b)) continue;
    const bool after = !(run_centre < cand.x + cand.effective_width() / 2);
    float gap;
    if (after) {
      gap = first.x - right_edge(cand);
      const auto c = last_char(cand.text);
      // White space at the touching end already separates the two, so such an item is no base.
      if (!c || is_white_space_char(*c)) continue;
    } else {
      gap = cand.x - right_edge(last);
      const auto c = first_char(cand.text);
      if (!c || is_white_space_char(*c)) continue;
    }
    if (!(gap >= -0.5f * b && gap <= 0.25f * b)) continue;
    const float g = std::fmax(gap, 0.0f);
    // The nearest base wins. Gaps within 0.01 count as equal, and then a base to the left of the
    // run is preferred to one on its right.
    if (best.base == kNone || best.gap - 0.01f > g || (after && !best.after && std::fabs(g - best.gap) <= 0.01f))
      best = BaseChoice{*it, g, after};
  }
  return best;
}

}  // namespace

// Superscript 1, 2 and 3 lie apart from the other superscript digits in Unicode, hence the table,
// while the subscripts are consecutive from U+2080. Going byte by byte is sound because no byte of
// a multi-byte UTF-8 character falls in the ASCII digit range.
std::string script_digits_text(std::span<const TextItem> items, std::span<const std::size_t> indices,
                               bool superscript) {
  static constexpr char32_t kSuper[10] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074,
                                          0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
  std::string out;
  for (std::size_t i : indices)
    for (char c : items[i].text) {
      if (c >= '0' && c <= '9') append_utf8(out, superscript ? kSuper[c - '0'] : char32_t(0x2080 + (c - '0')));
      else out += c;
    }
  return out;
}

// Accepts one to eight characters without white space, fewer than five of them letters: "abcd"
// passes, "abcde" does not.
bool is_marker_token(const TextItem& item) {
  if (item.text.empty() || trim_white_space(item.text).size() != item.text.size()) return false;
  const CodePointView chars(item.text);
  std::size_t count = 0;
  for (auto it = chars.begin(); it != chars.end(); ++it)
    if (++count > 8) return false;
  std::size_t letters = 0;
  for (char32_t c : chars) {
    if (is_white_space_char(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) return false;
    if (is_word_letter(c)) ++letters;
    else if (!is_numeric_char(c) && !is_marker_symbol(c)) return false;
  }
  return letters < 5;
}

// A base may itself belong to another run, as with an exponent on an exponent. The chain is
// followed to an item outside any run, so that shifts are measured from the main line; the limit
// of 8 steps ends the walk if runs refer to each other in a circle.
std::vector<float> resolve_script_bases(const std::vector<ScriptRun>& runs, const std::vector<std::size_t>& member_of,
                                        const std::vector<TextItem>& items) {
  std::vector<float> bases;
  bases.reserve(runs.size());
  for (const ScriptRun& run : runs) {
    std::size_t base = run.base;
    for (int step = 0; step < 8 && base < member_of.size() && member_of[base] != kNone; ++step)
      base = runs[member_of[base]].base;
    bases.push_back(items[base].y);
  }
  return bases;
}

std::vector<TextItem> detect_scripts(std::vector<TextItem> input) {
  if (input.size() < 2) return input;

  // Line order: lines as they were opened, each left to right.
  std::vector<TextItem> items;
  items.reserve(input.size());
  for (BaselineCluster& line : group_baseline_clusters(input)) {
    stable_sort_by(line.items, [&](std::size_t i) { return total_order_key(input[i].x); });
    for (std::size_t i : line.items) items.push_back(std::move(input[i]));
  }

  // Only non-blank text and link items of positive size can be markers or bases, which also keeps
  // the size ratio in choose_base from dividing by zero. The rest pass through unchanged.
  std::map<std::uint32_t, std::vector<std::size_t>> pages;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    if ((t.kind.is_text() || t.kind.is_link()) && t.font_size > 0 && !trim_white_space(t.text).empty())
      pages[t.page].push_back(i);
  }

  std::vector<ScriptRun> runs;
  for (auto& [page, indices] : pages) {
    std::vector<std::size_t> by_y = indices;
    stable_sort_by(by_y, [&](std::size_t i) { return total_order_key(items[i].y); });
    float largest = 0;
    for (std::size_t i : indices) largest = std::fmax(largest, items[i].font_size);
    // The largest offset choose_base accepts is 0.6 of the base's size, so with the page's largest
    // size no possible base falls outside the window.
    const float window = 0.6f * largest;

    std::vector<std::size_t> candidates;
    for (std::size_t i : indices)
      if (is_marker_token(items[i])) candidates.push_back(i);
    // gather_runs only extends runs to the right, so it needs its candidates in x order; y settles
    // ties.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      const auto ka = total_order_key(items[a].x), kb = total_order_key(items[b].x);
      if (ka != kb) return ka < kb;
      return total_order_key(items[a].y) < total_order_key(items[b].y);
    });

    for (Gathering& run : gather_runs(candidates, items)) {
      std::size_t chars = 0;
      for (std::size_t i : run.items) chars += utf8_char_count(items[i].text);
      // Thirteen or more characters are taken for ordinary small text, and its items stay
      // separate.
      if (chars >= 13) continue;
      const BaseChoice choice = choose_base(run.items, items, by_y, window);
      if (choice.base == kNone) continue;
      runs.push_back(ScriptRun{std::move(run.items), choice.base, choice.after});
    }
  }

  // gather_runs puts each candidate into exactly one run, so no entry is written twice.
  std::vector<std::size_t> member_of(items.size(), kNone);
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (std::size_t i : runs[r].items) member_of[i] = r;
  const std::vector<float> base_y = resolve_script_bases(runs, member_of, items);

  std::vector<bool> removed(items.size(), false);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const ScriptRun& run = runs[r];
    TextItem& base = items[run.base];
    TextItem& first = items[run.items.front()];
    const TextItem& last = items[run.items.back()];
    std::size_t chars = 0;
    bool digits = true, marks_match = true, carried = false;
    for (std::size_t i : run.items) {
      const TextItem& t = items[i];
      chars += utf8_char_count(t.text);
      digits = digits && (t.text.empty() || all_ascii_digits(t.text));
      // Strikethrough must agree, but a run without underline may join an underlined base; the
      // reverse would lose the run's underline.
      marks_match = marks_match && t.strikethrough == base.strikethrough &&
                    (t.underline == base.underline || (!t.underline && base.underline));
      carried = carried || t.decoder_flag;
    }
    const auto edge = run.after ? last_char(base.text) : first_char(base.text);
    const bool attachable = edge && (run.after ? ends_attachable_word(*edge) : is_word_letter(*edge));
    const float run_end = right_edge(last);
    // Digits are folded in only next to a fitting character and when the base is not part of a run
    // itself, since that base may be merged away in its turn.
    if (digits && chars < 5 && marks_match && attachable && member_of[run.base] == kNone) {
      // With "m" at y 100, size 10, and "2" at y 104, size 6, 104 exceeds 101, so the text becomes
      // "m²".
      const bool superscript = first.y > base.y + 0.1f * base.font_size;
      std::string piece = script_digits_text(items, run.items, superscript);
      // Read before the text and width change, so both branches measure from the base as it was.
      const float base_end = right_edge(base);
      if (run.after) {
        base.text += piece;
        base.width = std::fmax(base_end, run_end) - base.x;
      } else {
        base.text = piece + base.text;
        const float x = std::fmin(first.x, base.x);
        // The width is computed from the new left edge, because the base now starts where the run
        // did.
        base.width = std::fmax(run_end, base_end) - x;
        base.x = x;
      }
      base.decoder_flag = base.decoder_flag || carried;
      for (std::size_t i : run.items) removed[i] = true;
      continue;
    }
    // The first item stands for the whole run from here on: it takes the joined text and full
    // width, and its shift is positive when raised, negative when lowered.
    std::string joined;
    for (std::size_t i : run.items) joined += items[i].text;
    first.width = run_end - first.x;
    first.text = std::move(joined);
    first.decoder_flag = carried;
    first.script_shift = first.y - base_y[r];
    for (std::size_t k = 1; k < run.items.size(); ++k) removed[run.items[k]] = true;
  }

  // The result is in line order, not in the order of the input.
  std::vector<TextItem> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!removed[i]) out.push_back(std::move(items[i]));
  return out;
}

}  // namespace pdf_kestrel
