#pragma once
// Page-numbering furniture: page numbers printed in the top or bottom margin, the labels
// around them ("Page 3 of 12", "- 3 -") and the numbers that run through repeated running
// headers and footers. Decided over all items of a document at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// 1 to 4 ASCII digits (white space trimmed) on a plain text item whose baseline lies below
// y 100 or above y 720. The bands are fixed whatever the sheet size.
std::optional<std::uint32_t> margin_page_number(const TextItem& item);

struct PageNumberingFlags {
  // A margin number that is part of running content (a sentence, a table row, a citation).
  std::vector<bool> embedded;
  // Certainly page-numbering furniture: a number, or a label word around one.
  std::vector<bool> confirmed;
};
// `readings` are the margin_page_number results of the same items.
PageNumberingFlags page_numbering_flags(std::span<const TextItem> items,
                                        std::span<const std::optional<std::uint32_t>> readings,
                                        std::uint32_t page_count);

// A margin number on a line segment: the item that holds it and the number it reads.
struct NumberReading {
  std::size_t item = 0;
  std::uint32_t number = 0;
};
// A step over readings: the next one whose item is the first or the last of `items`, the
// numbers that open or close a running header or footer. An empty list has no ends.
inline auto find_entry_with_end_pointer(std::span<const std::size_t> items) {
  return lists::make_step<NumberReading>([items](const NumberReading& r) {
    return !items.empty() && (r.item == items.front() || r.item == items.back());
  });
}

// One flag per item: confirmed, or a margin number that is not embedded.
// Line numbers set in the gutter between two columns (granted patents number every fifth
// line there): on one page, three or more numbers of one to three digits stacked at one x,
// growing down the page, with text to the left and to the right of most of them on their
// line's height, set apart from both by half the number's size (4 points at least).
// One flag per item.
std::vector<bool> gutter_line_number_flags(std::span<const TextItem> items);
// Line numbers in the left margin of a transcript or a pleading: on one page, ten or more
// numbers counting 1, 2, 3 down the page at a regular step, right edges in one column,
// every line's text starting right of its number, and at least one numbered line empty
// (a table's row numbers always have their row beside them). One flag per item.
std::vector<bool> margin_line_number_flags(std::span<const TextItem> items);
std::vector<bool> furniture_item_flags(std::span<const TextItem> items, std::uint32_t page_count);
// The same with the running heads' flags (running_head_flags of the same items) made by the
// caller: `running` is called once, after the other passes, so that they may be made on
// another thread meanwhile.
std::vector<bool> furniture_item_flags(std::span<const TextItem> items, std::uint32_t page_count,
                                       const std::function<std::vector<bool>()>& running);

// False for a margin number and for an item whose centre lies within 2 of a rectangle.
bool outside_rects_and_margin_numbers(std::span<const Box> rects, const TextItem& item);

}  // namespace pdf_kestrel
