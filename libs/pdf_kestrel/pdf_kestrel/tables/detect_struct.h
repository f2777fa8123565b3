#pragma once
// Tables that a tagged PDF describes in its structure tree, matched against the text items
// of one page region through their marked-content ids. The caller supplies the tables; no
// reader of the structure tree lives here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

inline constexpr const char* kDetectStructLog = "pdf_kestrel::tables::detect_struct";

// Marked content on a page: the id under which items were drawn (`TextItem::mcid`).
struct MarkedContentRef {
  std::uint64_t mcid = 0;
  std::uint32_t page = 0;
};
struct StructCell {
  std::vector<MarkedContentRef> refs;  // in structure order
  bool header = false;
};
struct StructRow {
  std::vector<StructCell> cells;
};
struct StructTable {
  std::vector<StructRow> rows;
};

// One table per structure table that has two or more rows on `page` and whose cells found
// their text in at least 30 % of the cases, in structure order. The cells keep the
// structure's order, unless rows miss cells and a header line drawn above the table
// (outside the structure) fits the columns: then every row is aligned under common column
// positions and that line becomes the first row. Never fails; no tables give none.
std::vector<DetectedTable> detect_struct_tables(std::span<const TextItem> items, std::span<const StructTable> tables,
                                                std::uint32_t page);

// For each value, the index of its anchor: rising, minimising the summed distance, taking an
// anchor whenever taking and skipping cost the same. As many values as anchors (or more)
// give 0, 1, …; a value that is not a number may leave later values unplaced, so the list
// can come out shorter than the values.
std::vector<std::size_t> align_positions(std::span<const float> values, std::span<const float> anchors);

}  // namespace pdf_kestrel
