#pragma once
// Small pure tests over text items and their texts that run building, layout,
// script detection and the markdown code share.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_kestrel/text_utils.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

struct TextLine;

// ---- character classes ----

// ASCII 9-13 and space, and U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
inline bool is_white_space_char(char32_t c) {
  // Inline: it is asked of nearly every character of every item.
  if (c < 0x80) return (c >= 9 && c <= 13) || c == U' ';
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}
// ASCII 0-9, or a character of category Nd, Nl or No above U+00B1.
bool is_digit_char(char32_t c);
// An ASCII letter, or an Alphabetic character from U+00AA on.
bool is_word_letter(char32_t c);
bool is_lower_case(char32_t c);
bool is_upper_case(char32_t c);
// A character of a Latin-script word: ASCII letters and digits, alphabetic characters and
// numeric ones from U+00B2; never CJK, kana, CJK punctuation or full-width forms.
bool is_latin_word_char(char32_t c);
// A letter that is not upper case: a-z and alphabetic characters from U+00AA, less
// upper-case letters and CJK, kana, Hangul and full-width characters.
bool is_non_upper_letter(char32_t c);
// Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic and their presentation forms.
inline bool is_rtl_codepoint(char32_t c) { return is_rtl_char(c); }

// ---- baseline clusters and lines ----

struct BaselineCluster {
  static constexpr std::size_t kMaxEntries = 200;
  std::uint32_t page = 1;
  float y = 0;
  std::vector<std::pair<float, float>> entries;  // (y, size)
  std::vector<std::size_t> items;
};

// Items on one baseline: an item joins the first cluster (in creation order) within 5 of
// its y that has an entry close enough for both sizes; otherwise it starts a cluster.
std::vector<BaselineCluster> group_baseline_clusters(std::span<const TextItem> items);

// Left to right by x, a mark-like item kept right after the item it sits on.
void order_line_items(std::vector<const TextItem*>& refs);

// The mean distance between neighbouring line ys; 0 for fewer than two lines.
float mean_line_pitch(std::span<const TextLine> lines);

// Per column: lines, items on the baseline, and runs of consecutive full lines.
struct LineRunStats {
  std::size_t lines = 0;
  std::size_t baseline_items = 0;
  std::size_t full_lines = 0;
  std::size_t run = 0;
  std::size_t longest_run = 0;
  std::optional<std::pair<float, float>> previous;  // baseline, line height
};
// Adds one line; returns its extent inside the column [column_left, column_right].
float line_run_stats(LineRunStats& stats, std::span<const TextItem* const> line, float column_left,
                     float column_right, float column_width);

// 0 left quarter, 1 right quarter, 2 neither (or a page without bounds, or a page too
// narrow for the item's size).
std::uint8_t horizontal_position_class(std::span<const TextItem> items, std::size_t index,
                                       const std::map<std::uint32_t, std::pair<float, float>>& page_bounds);

// ---- text tests ----

bool has_digits_without_letters(std::string_view text);
// The trimmed text holds a digit and only digits and number separators ("3.14", "12/05").
bool is_numeric_text(std::string_view text);
bool is_number_separator(char32_t c);
// 1 to 4 letters once trimmed.
bool is_short_word(std::string_view text);
bool is_bullet_text(std::string_view text);
bool has_break_in_first_24_chars(std::string_view text);

// 1 monospace, 0 proportional, 2 undecided: over the non-zero widths of a font's width table.
std::uint8_t is_monospace_by_widths(const std::unordered_map<std::uint16_t, std::uint16_t>& widths);

// ---- pair tests of run building ----

// False for two numeric neighbours (or a number beside its separator) and for a mark-like
// neighbour: such pairs tell nothing about the word gap.
bool items_join_test(const TextItem& a, const TextItem& b);

// Whether one of the last `look_back` preceding items (nearest first) is a short word
// starting within [x − 0.5 × size, x + 4 × size].
bool find_prev_item_near_x(std::span<const TextItem* const> preceding, std::size_t look_back, float x, float size);

// Right-to-left letters present and more of them than letters that are neither right to left
// nor CJK. With `check_mixed`, a line that fails that test but holds a right-to-left
// character still reads right to left when its leftmost lettered item starts with a
// right-to-left letter or its rightmost one ends with one (or no item holds a letter).
bool line_is_rtl_dominated(std::span<const TextItem* const> line, bool check_mixed = false);

}  // namespace pdf_kestrel
