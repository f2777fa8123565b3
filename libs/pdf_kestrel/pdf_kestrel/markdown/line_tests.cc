/*
 * Answers small questions about texts, items, lines and rectangles without keeping any state
 * between calls. Text is decoded from UTF-8 and judged by character, with the shared helpers at
 * the top cutting only at character borders; a few tests for ASCII marks look at bytes directly.
 * Font sizes are compared as integer tenths, which lets them serve as map keys. The geometric
 * tests work on plain coordinates and mostly use strict comparisons, so a value exactly on a limit
 * often falls outside.
 */
#include "pdf_kestrel/markdown/line_tests.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <unicode/utf8.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Converting a float outside the target range to an integer is undefined in C++, so NaN and both
// ends are handled before the cast.
std::int32_t saturate_i32(float f) {
  if (std::isnan(f)) return 0;
  // As a float this literal is 2147483648, the first value too large for the cast, hence the
  // inclusive comparison.
  if (f >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (f <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// The first character of the text, when there is one.
std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return utf8_code_points(truncate_chars(text, 1)).front();
}

// The last character and the byte offset where it starts.
std::optional<std::pair<char32_t, std::size_t>> last_char_at(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(text.size());
  UChar32 c;
  // U8_PREV moves i back to the start of the last character and leaves c negative for ill-formed
  // bytes, which are then reported as U+FFFD while the offset still marks what to cut.
  U8_PREV(p, 0, i, c);
  return std::pair{c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

std::optional<char32_t> last_char(std::string_view text) {
  const auto at = last_char_at(text);
  if (!at) return std::nullopt;
  return at->first;
}

// The text without its leading (trailing) run of characters that pass `keep`.
template <class Pred>
std::string_view drop_leading(std::string_view text, Pred keep) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Advances by the byte length of one whole character, so the returned view does not begin in
    // the middle of a sequence.
    const std::size_t len = truncate_chars(text.substr(at), 1).size();
    if (!keep(utf8_code_points(text.substr(at, len)).front())) break;
    at += len;
  }
  return text.substr(at);
}

template <class Pred>
std::string_view drop_trailing(std::string_view text, Pred keep) {
  // Ends at the first character that fails the test, or when nothing is left and last_char_at
  // gives no value.
  while (auto at = last_char_at(text)) {
    if (!keep(at->first)) break;
    text = text.substr(0, at->second);
  }
  return text;
}

bool is_numeral(char32_t c) { return is_digit_char(c); }

}  // namespace

// The two keys can differ for one size: 9.99 gives 99 here but 100 when rounded, so keys of both
// kinds must not be mixed in one comparison.
std::int32_t size_key_truncated(float size) { return saturate_i32(size * 10.0f); }
std::int32_t size_key_rounded(float size) { return rounded_i32(size * 10.0f); }
std::int32_t rounded_i32(float value) { return saturate_i32(round_half_away(value)); }

bool has_letter(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c)) return true;
  return false;
}

bool is_single_char_run(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text);
  return !chars.empty() && std::all_of(chars.begin(), chars.end(), [&](char32_t c) { return c == chars.front(); });
}

bool starts_with_paren_marker(std::string_view text) {
  // Five characters decide the matter: the opening parenthesis, up to three marker characters and
  // the closing one. The rest of a long line need not be decoded.
  const std::vector<char32_t> chars = utf8_code_points(truncate_chars(text, 5));
  if (chars.empty() || chars[0] != U'(') return false;
  std::size_t n = 0;
  while (1 + n < chars.size() && n < 4 && (is_digit_char(chars[1 + n]) || is_lower_case(chars[1 + n]))) ++n;
  // The count may reach four so that too long a marker is noticed: "(abcd)" gives n = 4 and "()"
  // gives n = 0, and both fail.
  return n >= 1 && n <= 3 && 1 + n < chars.size() && chars[1 + n] == U')';
}

bool starts_with_block_marker(std::string_view text) {
  const std::string_view t = trim_white_space_start(text);
  if (t.starts_with("#") || t.starts_with("- ") || t.starts_with("* ") || t.starts_with("\u2022 ")) return true;
  // The separator may stand anywhere after the leading numeral, so "3 see 2. ff" passes through
  // its later ". " while "3 Scope" does not.
  if (auto c = first_char(t); c && is_digit_char(*c) &&
                              (t.find(". ") != std::string_view::npos || t.find(") ") != std::string_view::npos))
    return true;
  return starts_with_paren_marker(t);
}

std::string normalised_line_key(std::string_view text) {
  std::string joined;
  for (std::string_view word : split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // The order matters, since each step exposes the end the next one works on: "12 Title 12"
  // becomes " Title 12", "Title 12", "Title " and then "Title". No step is repeated, so "3 12
  // Title" keeps its 12.
  std::string_view key = strip_leading_numerals(joined);
  key = trim_white_space_start(key);
  key = strip_trailing_numerals(key);
  key = trim_white_space_end(key);
  return std::string(key);
}

std::size_t count_capitalised_words(std::span<const std::string_view> words) {
  std::size_t n = 0;
  for (std::string_view word : words) {
    for (char32_t c : CodePointView(word)) {
      // Skips what precedes the first letter, so "(Phase" is judged by its P; the break then stops
      // at that letter whatever its case. A word without letters adds nothing.
      if (!is_word_letter(c)) continue;
      if (is_upper_case(c)) ++n;
      break;
    }
  }
  return n;
}

std::optional<std::uint32_t> roman_numeral_value(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  auto value = [](char c) -> std::int32_t {
    switch (c) {
      case 'I': return 1;
      case 'V': return 5;
      case 'X': return 10;
      case 'L': return 50;
      case 'C': return 100;
      default: return 0;
    }
  };
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int32_t v = value(text[i]);
    if (v == 0) return std::nullopt;
    sum += i + 1 < text.size() && value(text[i + 1]) > v ? -v : v;
  }
  if (sum <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

std::size_t count_numeric_items(std::span<const TextItem> items) {
  static const std::u32string_view kMarks = U",.-+%\u20AC$\u00A3\u00A5()";
  std::size_t n = 0;
  for (const TextItem& item : items) {
    const std::vector<char32_t> chars = utf8_code_points(trim_white_space(item.text));
    if (chars.empty()) continue;
    const std::size_t numeric = static_cast<std::size_t>(std::count_if(chars.begin(), chars.end(), [](char32_t c) {
      return is_ascii_digit(c) || kMarks.find(c) != std::u32string_view::npos;
    }));
    // The 60 % share in whole numbers, which avoids rounding: "12,5 %" has 5 of 6 characters, 25
    // against 18, and counts; "Items 12" has 2 of 8, 10 against 24, and does not.
    if (numeric * 5 >= chars.size() * 3) ++n;
  }
  return n;
}

bool starts_with_letter(std::string_view text) {
  const auto c = first_char(text);
  return c && is_word_letter(*c);
}
bool starts_with_white_space(std::string_view text) {
  const auto c = first_char(text);
  return c && is_white_space_char(*c);
}
bool ends_with_white_space(std::string_view text) {
  const auto c = last_char(text);
  return c && is_white_space_char(*c);
}
bool starts_with_caption_lead(std::string_view text) {
  return !text.empty() && (text.front() == '#' || text.front() == '(' || is_ascii_digit(static_cast<unsigned char>(text.front())));
}

namespace {
// Only the two ends must belong to the set; whatever lies between them is kept, so "Table 3.2:
// totals 7" yields "3.2: totals 7" for digits.
std::string_view core_of(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_of(set) - first + 1);
}
}  // namespace

std::string_view digits_core(std::string_view text) { return core_of(text, "0123456789"); }
std::string_view number_core(std::string_view text) { return core_of(text, ".0123456789"); }

std::string_view strip_leading_numerals(std::string_view text) { return drop_leading(text, is_numeral); }
std::string_view strip_trailing_numerals(std::string_view text) { return drop_trailing(text, is_numeral); }
std::string_view strip_trailing_leaders(std::string_view text) {
  return drop_trailing(text, [](char32_t c) { return c == U' ' || c == U'.' || c == 0xB7 || c == 0x2024 || c == 0x2026; });
}
bool is_single_lower_case_letter(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text);
  return chars.size() == 1 && is_word_letter(chars[0]) && is_lower_case(chars[0]);
}

std::optional<float> dominant_font_size(const TextLine& line) {
  if (line.items.empty()) return std::nullopt;
  std::map<std::int32_t, std::size_t> weight;
  for (const TextItem& item : line.items) {
    const std::string_view text = trim_white_space(item.text);
    // ASCII text has a character a byte; the rest is read as characters.
    const std::size_t chars = is_ascii_text(text) ? text.size() : CodePointView(text).size();
    // An item of nothing but white space still weighs one character, so a line made only of such
    // items has a size to report.
    weight[size_key_rounded(item.font_size)] += std::max<std::size_t>(1, chars);
  }
  auto best = weight.begin();
  for (auto it = weight.begin(); it != weight.end(); ++it)
    if (it->second >= best->second) best = it;  // ascending keys: the larger wins a tie
  return static_cast<float>(best->first) / 10.0f;
}

bool item_looks_like_prose(const TextItem& item) {
  // The negated comparison also turns away a NaN width, which a plain "less than 80" would let
  // through.
  if (split_white_space(item.text).size() < 4 || !(item.width >= 80)) return false;
  const std::vector<char32_t> chars = utf8_code_points(item.text);
  const std::size_t letters = static_cast<std::size_t>(std::count_if(chars.begin(), chars.end(), is_word_letter));
  return 2 * letters >= std::max<std::size_t>(chars.size(), 1);
}

bool items_share_line_and_size(std::span<const TextItem> items, std::size_t a, std::size_t b) {
  // Both limits are strict, so a y difference of exactly 3 separates two items. The indices are
  // not checked and must lie within the span.
  return std::abs(items[a].y - items[b].y) < 3 && std::abs(items[a].font_size - items[b].font_size) < 1;
}

// Against the sorted ys of `b`, only the nearest value on either side of an item's y can be
// closest (float subtraction keeps the order), so each item costs a binary search rather
// than a pass over `b`; the count is the same.
std::size_t count_items_with_row_partner(std::span<const TextItem> a, std::span<const TextItem> b, float tolerance) {
  std::vector<float> ys;
  ys.reserve(b.size());
  // A NaN breaks the ordering std::sort relies on, and has_value_within expects a list without
  // one.
  for (const TextItem& other : b)
    if (!std::isnan(other.y)) ys.push_back(other.y);
  std::sort(ys.begin(), ys.end());
  return static_cast<std::size_t>(std::count_if(a.begin(), a.end(), [&](const TextItem& item) {
    return has_value_within(ys, item.y, tolerance, false);
  }));
}

bool has_value_within(std::span<const float> sorted, float y, float tolerance, bool inclusive) {
  // Finds the first value not below y; that one and its predecessor are the only candidates. A NaN
  // y matches nothing, because every comparison with its distance is false.
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), y);
  auto near = [&](float v) {
    const float d = std::abs(y - v);
    return inclusive ? d <= tolerance : d < tolerance;
  };
  return (at != sorted.end() && near(*at)) || (at != sorted.begin() && near(*(at - 1)));
}

bool split_is_balanced(float split_x, std::span<const TextItem> items, std::size_t minimum) {
  // An item whose centre lies exactly on the split is not counted as left. The right side is
  // simply the remainder, so the two sides together hold every item once.
  const std::size_t left = static_cast<std::size_t>(std::count_if(
      items.begin(), items.end(), [&](const TextItem& item) { return split_x > item.x + 0.5f * item.width; }));
  return std::min(left, items.size() - left) >= minimum;
}

bool spans_overlap_mostly(const DrawnRect& rect, std::uint32_t page, float low, float high, float reference_width) {
  if (rect.page != page) return false;
  // A rectangle drawn leftwards has a negative width, so its edges are ordered before measuring.
  const float left = std::min(rect.x, rect.x + rect.width), right = std::max(rect.x, rect.x + rect.width);
  const float overlap = std::min(right, high) - std::max(left, low);
  const float extent = right - left;
  // With the span 50 to 150 and reference 200, a rectangle from 50 to 192 is not narrow, as 142
  // exceeds 140, but its overlap of 100 reaches 0.7 of 142, which is 99.4.
  return overlap > 0 && (extent < 0.7f * reference_width || overlap >= 0.7f * extent);
}

bool in_page_edge_zone(std::uint32_t page, float y, const std::map<std::uint32_t, std::vector<float>>& line_ys) {
  const auto it = line_ys.find(page);
  if (it == line_ys.end()) return false;
  const std::vector<float>& ys = it->second;
  // With ten or fewer lines every position is among the first or last five, so y need not match
  // any of them; from eleven on there is a middle.
  if (ys.size() < 11) return true;
  // The first value within 0.1 decides by its position in the list, so the list must be in page
  // order; a y that matches no line is outside the zone.
  for (std::size_t i = 0; i < ys.size(); ++i)
    if (std::abs(ys[i] - y) <= 0.1f) return i < 5 || i >= ys.size() - 5;
  return false;
}

bool chart_region_has_inner_gutter(std::span<const TextItem> items, const Box& region, const RegionMembership& inside,
                                   const GutterFinder& find_gutter) {
  // The finder sees only items outside the region, so the chart's own labels cannot hide or create
  // the gutter.
  std::vector<TextItem> outside;
  for (const TextItem& item : items)
    if (!inside(item, region)) outside.push_back(item);
  const std::optional<float> gutter = find_gutter(outside);
  // The region's corners may come in either order. For x from 100 to 400 the gutter must lie from
  // 140 to 360, both included.
  return gutter && *gutter >= std::min(region.x0, region.x1) + 40 && *gutter <= std::max(region.x0, region.x1) - 40;
}

LineGroup join_line_group(std::vector<std::size_t> indices, std::span<const TextLine> lines) {
  LineGroup group;
  // Sorting first makes the text follow line order whatever order the caller gives. Indices must
  // be valid for `lines`, and a repeated one would repeat its text.
  std::sort(indices.begin(), indices.end());
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (k > 0) group.text += ' ';
    group.text += lines[indices[k]].render_text();
  }
  group.key = normalised_line_key(group.text);
  group.indices = std::move(indices);
  return group;
}

}  // namespace pdf_kestrel
