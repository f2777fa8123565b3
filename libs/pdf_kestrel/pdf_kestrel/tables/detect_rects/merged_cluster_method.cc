// The merged-cluster method: the rectangles of several clusters as the background of one
// table; their horizontal edges are the row lines, the columns come from where the text lies.

#include "pdf_kestrel/tables/detect_rects/methods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/rect_table_blocks.h"
#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/detect_rects/checks.h"
#include "pdf_kestrel/tables/detect_rects/methods_internal.h"

namespace pdf_kestrel {

using namespace rect_methods_internal;

// Works through a chain of rejections and builds a table only if none of them applies: too few row
// lines, too few text columns, too little text, or text that reads like page layout. No blank
// column is trimmed here; a single one ends the attempt.
std::optional<DetectedTable> merged_cluster_table(std::span<const TextItem> items, std::uint32_t page,
                                                  std::span<const RectBox> rects) {
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  std::vector<float> row_lines = rect_y_edges(rects);
  sort_descending(row_lines);
  // Four lines, hence three rows, are the least accepted. The test also keeps front() and back()
  // below from reading an empty vector.
  if (row_lines.size() <= 3) {
    if (debug) log->debug("  merged-cluster rejected: only {} y-edges", row_lines.size());
    return std::nullopt;
  }
  const float top = row_lines.front(), bottom = row_lines.back();
  float left = std::numeric_limits<float>::infinity(), right = -left;
  // The infinities let the first rect set both sides. fmin and fmax return the other operand when
  // one is NaN, so a NaN coordinate leaves the bounds as they were.
  for (const RectBox& r : rects) left = std::fmin(left, r.x), right = std::fmax(right, r.x + r.width);
  const std::vector<IndexedItem> inside =
      indexed_items_where(items, [&](const TextItem& t) { return item_fits_rect(t, page, bottom, top, left, right); });
  if (inside.empty()) return std::nullopt;
  const std::vector<float> centres = text_column_centres(inside);
  if (centres.size() < 2) {
    if (debug) log->debug("  merged-cluster rejected: only {} columns from text clustering", centres.size());
    return std::nullopt;
  }
  // Two outer lines plus the midpoints between neighbouring centres make one line more than there
  // are centres, which is why cols can be taken from centres.size().
  const std::vector<float> column_lines = text_x_edges(inside, centres);
  const std::size_t rows = row_lines.size() - 1, cols = centres.size();
  if (debug)
    log->debug("  merged-cluster grid: {}x{} ({} col edges, {} row edges)", rows, cols, cols + 1, rows + 1);
  // The whole item list goes in, not `inside`, which served only to find the columns.
  GridCells grid = assign_items_to_grid(items, column_lines, row_lines, page);
  if (grid.item_indices.empty()) {
    if (debug) log->debug("  merged-cluster rejected: no items assigned");
    return std::nullopt;
  }
  const std::size_t filled_rows = non_empty_rows(grid.cells);
  if (filled_rows <= 1) {
    if (debug) log->debug("  merged-cluster rejected: only {} non-empty rows", filled_rows);
    return std::nullopt;
  }
  const float density = ratio(non_blank_cells(grid.cells), rows * cols);
  // In a 4x3 grid of 12 cells, 5 cells with text give 0.42 and pass, while 4 give 0.33 and are
  // rejected.
  if (density < 0.40f) {
    if (debug) log->debug("  merged-cluster rejected: content ratio {:.2f} < 0.40", density);
    return std::nullopt;
  }
  const std::size_t longest = max_cell_bytes(grid.cells);
  // The length is in bytes, and it counts against the grid only while fewer than four rows hold
  // text.
  if (filled_rows < 4 && longest > 500) {
    if (debug)
      log->debug("  merged-cluster rejected: max cell length {} > 500 ({} rows, layout background)", longest, filled_rows);
    return std::nullopt;
  }
  if (has_dominant_prose_cell(grid.cells)) {
    if (debug) log->debug("  merged-cluster rejected: dominant prose cell (chart/figure region over body text)");
    return std::nullopt;
  }
  for (std::size_t c = 0; c < cols; ++c) {
    // A row too short to reach column c counts as blank there.
    const bool empty = std::all_of(grid.cells.begin(), grid.cells.end(),
                                   [&](const std::vector<std::string>& row) { return c >= row.size() || is_blank(row[c]); });
    if (empty) {
      if (debug) log->debug("  merged-cluster rejected: column {} is empty", c);
      return std::nullopt;
    }
  }
  if (debug) log->debug("  merged-cluster table accepted: {}x{}, {:.0f}% density", rows, cols, density * 100.0f);
  return DetectedTable(collect_edge_midpoints(column_lines), collect_edge_midpoints(row_lines), std::move(grid.cells),
                       std::move(grid.item_indices));
}

}  // namespace pdf_kestrel
