#pragma once
// Small pure tests and measures over texts, items and lines that the markdown stages ask
// in several places: heading rules, line preparation, column split, chart regions and
// repeated-line removal. Trimming is Unicode white space; counts are characters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// ---- size keys: a font size in tenths of a point ----

// Truncated toward zero; NaN gives 0, the 32-bit range saturates.
std::int32_t size_key_truncated(float size);
// Rounded half away from zero; NaN gives 0, the 32-bit range saturates.
std::int32_t size_key_rounded(float size);
// The same rounding of any value.
std::int32_t rounded_i32(float value);

// ---- text tests ----

bool has_letter(std::string_view text);
// Not empty, and every character equals the first.
bool is_single_char_run(std::string_view text);
// "#", "- ", "* ", "• ", a numbered start ("3. ", "2) " anywhere after a leading
// numeral), or a parenthesised marker.
bool starts_with_block_marker(std::string_view text);
// "(" then 1 to 3 numeric or lower-case characters, then ")": "(a)", "(iv)", "(12)".
bool starts_with_paren_marker(std::string_view text);
// The words joined by single blanks, then leading numerals, leading white space, trailing
// numerals and trailing white space removed, each once: "Page 12" and "12 Title 12"
// compare as "Page" and "Title".
std::string normalised_line_key(std::string_view text);
// Words whose first letter is upper case (characters before it skipped).
std::size_t count_capitalised_words(std::span<const std::string_view> words);
// Sum of I, V, X, L, C (a digit before a larger one subtracts), unvalidated: "IIX" is 10.
// Nothing unless 1 to 8 such upper-case characters and a positive value.
std::optional<std::uint32_t> roman_numeral_value(std::string_view text);
// Items whose trimmed text is at least 60 % digits and number punctuation ("12,5 %").
std::size_t count_numeric_items(std::span<const TextItem> items);

// Predicates over a text's ends.
bool starts_with_letter(std::string_view text);
bool starts_with_white_space(std::string_view text);
bool ends_with_white_space(std::string_view text);
// "#", "(" or an ASCII digit: what may follow a "Figure " or "Table " caption word.
bool starts_with_caption_lead(std::string_view text);
// From the first to the last ASCII digit; empty when there is none.
std::string_view digits_core(std::string_view text);
// From the first to the last "." or ASCII digit; empty when there is none.
std::string_view number_core(std::string_view text);
// Leading (trailing) ASCII digits and numeric characters removed.
std::string_view strip_leading_numerals(std::string_view text);
std::string_view strip_trailing_numerals(std::string_view text);
// Trailing blanks, ".", "·", "․" and "…" removed.
std::string_view strip_trailing_leaders(std::string_view text);
// Exactly one character, a lower-case letter.
bool is_single_lower_case_letter(std::string_view text);

// ---- line and item measures ----

// The size (to a tenth) carrying the most characters of the line, the larger on a tie;
// nothing for a line without items.
std::optional<float> dominant_font_size(const TextLine& line);
// At least 4 words, at least 80 wide and at least half letters.
bool item_looks_like_prose(const TextItem& item);
// y within 3 and font size within 1.
bool items_share_line_and_size(std::span<const TextItem> items, std::size_t a, std::size_t b);
// Items of `a` with some item of `b` whose y lies within `tolerance`.
std::size_t count_items_with_row_partner(std::span<const TextItem> a, std::span<const TextItem> b, float tolerance);
// Some value of the ascending, NaN-free list lies within `tolerance` of y (strictly
// less unless `inclusive`).
bool has_value_within(std::span<const float> sorted, float y, float tolerance, bool inclusive);
// Both sides of `split_x` (by item centre) hold at least `minimum` items.
bool split_is_balanced(float split_x, std::span<const TextItem> items, std::size_t minimum);
// The rectangle is on `page` and its horizontal extent overlaps [low, high] positively,
// and either it is narrower than 0.7 × `reference_width` or at least 0.7 of its own
// extent lies in the span.
bool spans_overlap_mostly(const DrawnRect& rect, std::uint32_t page, float low, float high, float reference_width);
// Whether `y` is among the first or last 5 distinct line ys of its page (every line is
// on a page of at most 10 of them).
bool in_page_edge_zone(std::uint32_t page, float y, const std::map<std::uint32_t, std::vector<float>>& line_ys);

// Whether the page's items outside a chart region have a two-column gutter well inside
// the region (40 from both its sides). The membership test and the gutter finder come
// from the column split.
using RegionMembership = std::function<bool(const TextItem&, const Box& region)>;
using GutterFinder = std::function<std::optional<float>(std::span<const TextItem>)>;
bool chart_region_has_inner_gutter(std::span<const TextItem> items, const Box& region, const RegionMembership& inside,
                                   const GutterFinder& find_gutter);

// Lines taken as one: their indices ascending, their plain texts joined by blanks, and
// the key of that text.
struct LineGroup {
  std::vector<std::size_t> indices;
  std::string text;
  std::string key;
};
LineGroup join_line_group(std::vector<std::size_t> indices, std::span<const TextLine> lines);

}  // namespace pdf_kestrel
