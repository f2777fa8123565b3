#pragma once
// The small tests the rectangle-table methods share: whether a text item lies in a box,
// where text columns start, and counters over cell grids that the prose rejections rest
// on. Pure functions; the item tests are false when a compared value is NaN.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// An item with its index in the page's item list.
using IndexedItem = std::pair<std::uint64_t, const TextItem*>;

// Baseline within 2 of [bottom, top], left edge and stored right edge within 5 of [left, right].
bool item_fits_rect(const TextItem& item, std::uint32_t page, float bottom, float top, float left, float right);
// Baseline and left edge within 5 of the box.
bool item_origin_in_rect(const TextItem& item, std::uint32_t page, float bottom, float top, float left, float right);
// Baseline within 2 of [y0, y0 + h], stored centre inside [x0, x0 + w].
bool item_center_in_rect(const TextItem& item, std::uint32_t page, float x0, float y0, float w, float h);
// Stored centre inside [x0, x0 + w], baseline inside [y0, y0 + h].
bool item_center_in_cell(const TextItem& item, std::uint32_t page, float x0, float w, float y0, float h);

// Where text columns start, ascending: the left edges of runs (an item directly continuing
// the one before it on its line adds none), grouped greedily under a tolerance from their
// mean spacing, each group kept when enough items lie near it. Possibly empty.
std::vector<float> text_column_centres(std::span<const IndexedItem> items);

// One cell holds at least 60 whitespace words and at least a third of all of them.
bool has_dominant_prose_cell(const CellGrid& cells);
// Rows whose cell `column` has more than five whitespace words; every row has that column.
std::size_t count_wordy_cells(const CellGrid& cells, std::size_t column);
// Rows whose first cell holds a function word ("the", "of", "which", ...). Every row counted
// by these first-cell counters has a first cell.
std::size_t count_function_word_rows(const CellGrid& cells);
// Rows whose first cell starts with an enumeration marker: "1.", "(a)", "iii)", "12.".
std::size_t count_enumerated_rows(const CellGrid& cells);
// Neighbouring rows whose first cells read as one running sentence: the upper ends with a
// comma, or the lower starts in lower case after an upper that ends without a sentence end.
std::size_t count_continuation_pairs(const CellGrid& cells);

// Leading white space removed, the text starts with a bullet (U+2022, U+25CF, U+25CB,
// U+25E6), "-" or "*" followed by a blank.
bool starts_with_bullet_marker(std::string_view text);

// Whether some letter word (a run of ASCII letters and apostrophes) of the lower-cased
// text is among `words`.
bool contains_letter_word(std::string_view lower, std::span<const std::string_view> words);

}  // namespace pdf_kestrel
