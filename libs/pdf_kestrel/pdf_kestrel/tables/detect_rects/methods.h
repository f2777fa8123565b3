#pragma once
// The per-cluster methods of the rectangle-table detector. Each takes the page's text
// items and one cluster of rectangles and gives a table or says, in the debug log (target
// `pdf_kestrel::tables::detect_rects`), why the cluster is none. The log changes nothing
// else.
//
//   grid       every cell, or every row and column band, is drawn: the rectangles' edges
//              are the grid lines;
//   row stripe full-width shaded rows without column lines: rows from the stripes,
//              columns from where the text inside them starts;
//   cell rect  cell or band backgrounds with unreliable edges: rows from the rectangles
//              (or the text lines in them), columns from the rectangles or the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

struct GridOutcome {
  enum class Kind : std::uint8_t {
    Table,
    TooFewRows,  // the one rejection worth a retry without page-background rectangles
    Rejected,
  };
  Kind kind = Kind::Rejected;
  std::optional<DetectedTable> table;  // set exactly for Table
};

// `background` (one flag per rectangle; a missing flag is clear) marks page-background
// rectangles: they give no column edges and merge no cells. `strict` is the retry without them, with
// stricter row, content and cell-length needs.
GridOutcome grid_table_from_rects(std::span<const TextItem> items, std::span<const RectBox> rects, std::uint32_t page,
                                  std::span<const bool> background, bool strict);

// A rectangle drawn over several rows of one column is one cell: the texts of those rows
// go, joined by blanks, into the top one and the others are emptied. Column edges
// ascending, row edges descending.
void merge_spanned_cells(CellGrid& cells, std::span<const float> x_edges, std::span<const float> y_edges,
                         std::span<const RectBox> rects, std::span<const bool> background);

std::optional<DetectedTable> row_stripe_table(std::span<const TextItem> items, std::span<const RectBox> rects,
                                              std::uint32_t page);

std::optional<DetectedTable> cell_rect_table(std::span<const TextItem> items, std::span<const RectBox> rects,
                                             std::uint32_t page);

// Equal wide, flat boxes stacked one above the other, one short text each: a table of one
// column, one row per box.
std::optional<DetectedTable> stacked_box_table(std::span<const TextItem> items, std::uint32_t page,
                                               std::span<const RectBox> rects);

// The rectangles of several clusters as the background of one table: their horizontal
// edges are the row lines, the columns come from where the text lies.
std::optional<DetectedTable> merged_cluster_table(std::span<const TextItem> items, std::uint32_t page,
                                                  std::span<const RectBox> rects);

struct CollapsedRows {
  CellGrid cells;
  std::vector<float> row_edges;
  std::size_t collapsed = 0;  // description rows folded in; key fragments are not counted
};
// Rows that only continue the widest column (when it is not the first and takes at least
// 0.35 of the width), or that add a short fragment to the first column of a fuller row
// above, are folded into the row above. Row edges descending, one more than rows.
CollapsedRows collapse_wrapped_rows(CellGrid cells, std::vector<float> row_edges, std::span<const float> x_edges);

}  // namespace pdf_kestrel
