// The row-stripe method: full-width shaded rows without column lines; rows from the
// stripes, columns from where the text inside them starts.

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
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace rect_methods_internal;

namespace {

// Two columns, one dense and one mostly blank, the dense one holding running text: an
// outline or a prose continuation behind stripes, not a table.
bool sparse_outline_shape(const CellGrid& cells) {
  // The size test comes first because cells.front() needs at least one row.
  if (cells.size() < 4 || cells.front().size() != 2) return false;
  const std::size_t n = non_empty_rows(cells);
  if (n < 4) return false;
  std::size_t c0 = 0, c1 = 0;
  for (const auto& row : cells) {
    c0 += !is_blank(row[0]);
    c1 += !is_blank(row[1]);
  }
  const std::size_t dense = c0 > c1 ? 0 : 1, sparse = 1 - dense;
  // The sparse column must fill fewer than half of the non-empty rows and the dense one at least
  // two thirds. With 10 such rows, 4 and 7 pass, while 5 and 7 or 4 and 6 do not.
  if (2 * std::min(c0, c1) >= n || 3 * std::max(c0, c1) < 2 * n) return false;
  std::size_t lone = 0;
  for (const auto& row : cells) lone += is_blank(row[sparse]) && !is_blank(row[dense]);
  // At least half of the non-empty rows must have text in the dense column alone, so that the
  // blanks are gaps beside text and not a column filled on rows of its own.
  if (2 * lone < n) return false;
  return 2 * count_wordy_cells(cells, dense) >= std::max(c0, c1);
}

// Long cells, half of them sentences, spread over at least two columns.
bool prose_fragments(const CellGrid& cells) {
  std::size_t filled = 0, chars = 0, prose = 0;
  std::vector<bool> marked;
  for (const auto& row : cells)
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = trim_white_space(row[c]);
      if (t.empty()) continue;
      ++filled;
      chars += utf8_char_count(t);
      // A cell counts as prose from ten words on, and only with a full stop or comma in it; a long
      // run of plain labels does not.
      if (split_white_space(t).size() >= 10 && t.find_first_of(".,") != std::string_view::npos) {
        ++prose;
        if (marked.size() <= c) marked.resize(c + 1, false);
        marked[c] = true;
      }
    }
  // The test for zero guards the division that follows it. That division is on integers, so the
  // mean must reach 91 characters to pass. The last test counts distinct columns holding prose, so
  // one long description column beside short values is not refused.
  return filled != 0 && chars / filled > 90 && 2 * prose >= filled && std::count(marked.begin(), marked.end(), true) >= 2;
}

}  // namespace

// Runs cheap tests on the rects first, then builds a grid from the stripe edges and the text
// positions, and last judges the cell contents. Each failed test gives nullopt.
std::optional<DetectedTable> row_stripe_table(std::span<const TextItem> items, std::span<const RectBox> rects,
                                              std::uint32_t page) {
  if (rects.size() < 3) return std::nullopt;
  std::vector<float> widths;
  for (const RectBox& r : rects) widths.push_back(r.width);
  const float median_width = median(widths);
  // Written as a negated comparison so that a NaN median is refused too.
  if (!(median_width > 200.0f)) return std::nullopt;
  const auto alike = std::count_if(rects.begin(), rects.end(), [&](const RectBox& r) {
    return std::fabs(r.width - median_width) <= 0.1f * median_width;
  });
  // More than three quarters of the rects must lie within a tenth of the median width: 4 alike out
  // of 5 pass, 3 out of 4 do not.
  if (!(ratio(static_cast<std::size_t>(alike), rects.size()) > 0.75f)) return std::nullopt;

  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  if (debug) log->debug("  trying row-stripe detection ({} rects)", rects.size());
  std::vector<float> y_edges = rect_y_edges(rects);
  if (y_edges.size() < 4) {
    if (debug) log->debug("  row-stripe rejected: only {} y-edges", y_edges.size());
    return std::nullopt;
  }
  // Row edges run from the top of the page down, so front() is the top, back() the bottom, and the
  // grid's first row is the highest stripe.
  sort_descending(y_edges);
  const float bottom = y_edges.back(), top = y_edges.front();
  float left = std::numeric_limits<float>::infinity(), right = -left;
  for (const RectBox& r : rects) {
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
  }
  const std::vector<IndexedItem> inside = indexed_items_where(
      items, [&](const TextItem& t) { return item_fits_rect(t, page, bottom, top, left, right); });
  if (inside.empty()) return std::nullopt;
  const std::vector<float> centres = text_column_centres(inside);
  if (centres.size() < 2) {
    if (debug) log->debug("  row-stripe rejected: only {} columns from text clustering", centres.size());
    return std::nullopt;
  }
  std::vector<float> x_edges = text_x_edges(inside, centres);
  const std::size_t cols = x_edges.size() - 1, rows = y_edges.size() - 1;
  if (debug)
    log->debug("  row-stripe grid: {}x{} ({} col edges, {} row edges)", rows, cols, x_edges.size(), y_edges.size());

  // The grid is filled from the whole item span again; the filtered items served only to find the
  // columns.
  GridCells grid = assign_items_to_grid(items, x_edges, y_edges, page);
  if (grid.item_indices.empty()) {
    if (debug) log->debug("  row-stripe rejected: no items assigned");
    return std::nullopt;
  }
  const std::size_t filled_rows = non_empty_rows(grid.cells);
  if (filled_rows < 2) {
    if (debug) log->debug("  row-stripe rejected: only {} non-empty rows", filled_rows);
    return std::nullopt;
  }
  // Taken over the full grid, before empty outer columns are cut, so such columns lower it. A grid
  // of 5 rows and 4 columns needs 8 filled cells.
  const float density = ratio(non_blank_cells(grid.cells), rows * cols);
  if (density < 0.4f) {
    if (debug) log->debug("  row-stripe rejected: content ratio {:.2f} < 0.40", density);
    return std::nullopt;
  }
  // The length limit is in bytes and applies only when at most three rows hold text; a taller grid
  // may have longer cells.
  const std::size_t limit = cols == 2 ? 500 : 2000;
  if (const std::size_t longest = max_cell_bytes(grid.cells); filled_rows <= 3 && longest > limit) {
    if (debug)
      log->debug("  row-stripe rejected: max cell length {} > {} (layout background, {} rows)", longest, limit,
                 filled_rows);
    return std::nullopt;
  }
  const auto span = content_columns(grid.cells, cols);
  if (!span) return std::nullopt;
  if (span->empty_interior) {
    if (debug) log->debug("  row-stripe rejected: interior column {} is empty", *span->empty_interior);
    return std::nullopt;
  }
  // There is one more edge than there are columns, hence the + 2 on an exclusive end. Keeping
  // columns 1 to 2 of 4 copies edges 1, 2 and 3 out of 5. Edges and cells must be cut together or
  // the positions no longer match the columns.
  if (span->first > 0 || span->last < cols - 1) {
    x_edges = std::vector<float>(x_edges.begin() + static_cast<std::ptrdiff_t>(span->first),
                                 x_edges.begin() + static_cast<std::ptrdiff_t>(span->last + 2));
    grid.cells = keep_columns(grid.cells, span->first, span->last);
  }
  // The shape checks need the trimmed cells: this one looks only at grids of exactly two columns,
  // which a blank outer column would hide.
  if (sparse_outline_shape(grid.cells)) {
    if (debug) log->debug("  row-stripe rejected: sparse outline/prose continuation shape");
    return std::nullopt;
  }
  if (has_dominant_prose_cell(grid.cells)) {
    if (debug) log->debug("  row-stripe rejected: dominant prose cell (chart/figure region over body text)");
    return std::nullopt;
  }
  if (prose_fragments(grid.cells)) {
    if (debug) log->debug("  row-stripe rejected: prose fragments behind stripes");
    return std::nullopt;
  }
  std::vector<float> column_xs = collect_edge_midpoints(x_edges), row_ys = collect_edge_midpoints(y_edges);
  if (debug)
    log->debug("  row-stripe table accepted: {}x{}, {:.0f}% density", rows, column_xs.size(), density * 100.0f);
  return DetectedTable(std::move(column_xs), std::move(row_ys), std::move(grid.cells), std::move(grid.item_indices));
}

}  // namespace pdf_kestrel
