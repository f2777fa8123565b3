#pragma once
// Tables over the layout: columns of a cluster of drawn boxes, and the text columns of a
// region without rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/tables/detected_table.h"

namespace pdf_kestrel {

// A table over a cluster of drawn boxes that gave no grid: one column per distinct box left
// edge (more than four, gaps of about two median widths filled in), items that begin with
// numbers cut into one piece per number. `items` are the page's items near the cluster;
// the table's indices point into that list. Nothing unless a row fills five cells.
std::optional<DetectedTable> table_from_rect_columns(std::span<const TextItem> items, std::span<const Rect> rects);

// A table over the text columns of a region without rules: four or more detected columns,
// refined from a header row, one row per line y, stray footnote markers folded into the
// row beside them; flowing text (newspaper columns, long sentences, one full column) is
// refused. Items of other pages are ignored.
std::optional<DetectedTable> column_based_table(std::span<const TextItem> items, std::uint32_t page);

struct ColumnLineGroups {
  std::vector<std::vector<TextLine>> lines;  // per column, as laid out
  std::vector<float> ys;                     // distinct line ys of all columns, falling
};
// The page's items (those not excluded) grouped by the column they overlap most and laid
// out column by column; an item over two columns is left out, one over none goes to the
// first. Line ys closer than `tolerance` count as one.
ColumnLineGroups column_line_groups(std::span<const ColumnBounds> columns, std::span<const TextItem> items,
                                    std::uint32_t page, float tolerance, const IndexSet& excluded);
// Each group laid out on its own, as a table candidate.
std::vector<std::vector<TextLine>> layout_item_groups(std::vector<std::vector<TextItem>> groups,
                                                      const PageRatios& word_gap_ratios);
// Vertical labels of the page that run over two or more of the row ys (their own row left
// out) go into `set`.
void collect_spanning_rotated_items(std::span<const TextItem> items, std::uint32_t page, std::span<const float> row_ys,
                                    float tolerance, IndexSet& set);

}  // namespace pdf_kestrel
