#pragma once
// Page-numbering furniture: page numbers printed in the top or bottom margin, the labels
// around them ("Page 3 of 12", "- 3 -") and the numbers that run through repeated running
// headers and footers. Decided over all items of a document at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// One flag per item: confirmed, or a margin number that is not embedded.
std::vector<bool> furniture_item_flags(std::span<const TextItem> items, std::uint32_t page_count);

// False for a margin number and for an item whose centre lies within 2 of a rectangle.
bool outside_rects_and_margin_numbers(std::span<const Box> rects, const TextItem& item);

}  // namespace pdf_kestrel
