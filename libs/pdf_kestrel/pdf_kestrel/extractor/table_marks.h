#pragma once
// Tests the page extraction driver applies to items and detected tables, and the clean-up
// of underlines that are really table borders.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// The item's centre x (stored width) or its baseline lies more than 6 outside the box.
bool item_outside_box(const Box& box, const TextItem& item);

// Fewer than 30 % of the table's non-blank cells hold more than 100 characters: a table
// rather than prose set between rules. False for a table without non-blank cells.
bool table_cells_not_prose(const DetectedTable& table);

// When some item of the page is underlined or struck through: the ruled and rectangle
// tables of the page that are not prose, and the underline and strike-through of every
// item they cover cleared (a rule under a cell is the table's border, not a mark on the
// text). `items` are one page's; returns how many items were cleared.
std::size_t clear_table_border_marks(std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                                     std::span<const DrawnLine> lines, std::uint32_t page);

}  // namespace pdf_kestrel
