// The grid method: every cell, or every row and column band, is drawn, and the rectangles'
// edges are the grid lines.

#include "pdf_kestrel/tables/detect_rects/methods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

void merge_spanned_cells(CellGrid& cells, std::span<const float> x_edges, std::span<const float> y_edges,
                         std::span<const RectBox> rects, std::span<const bool> background) {
  const std::size_t rows = std::min(cells.size(), y_edges.empty() ? 0 : y_edges.size() - 1);
  const std::size_t cols = x_edges.empty() ? 0 : x_edges.size() - 1;
  for (std::size_t c = 0; c < cols; ++c)
    for (std::size_t k = 0; k < rects.size(); ++k) {
      const RectBox& r = rects[k];
      if (k < background.size() && background[k]) continue;
      if (!(r.x <= x_edges[c] + kEdgeTolerance && r.x + r.width >= x_edges[c + 1] - kEdgeTolerance)) continue;
      std::optional<std::size_t> first;
      std::size_t last = 0;
      for (std::size_t row = 0; row < rows; ++row) {
        const float overlap = std::max(0.0f, std::min(y_edges[row], r.y + r.height) - std::max(y_edges[row + 1], r.y));
        if (overlap > kEdgeTolerance) {
          if (!first) first = row;
          last = row;
        }
      }
      if (!first || last <= *first) continue;
      std::string joined;
      for (std::size_t row = *first; row <= last; ++row) {
        if (c >= cells[row].size()) continue;
        const std::string_view t = trim_white_space(cells[row][c]);
        if (t.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += t;
      }
      if (c < cells[*first].size()) cells[*first][c] = std::move(joined);
      for (std::size_t row = *first + 1; row <= last; ++row)
        if (c < cells[row].size()) cells[row][c].clear();
    }
}

GridOutcome grid_table_from_rects(std::span<const TextItem> items, std::span<const RectBox> rects, std::uint32_t page,
                                  std::span<const bool> background, bool strict) {
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  const GridOutcome rejected{GridOutcome::Kind::Rejected, std::nullopt};

  std::vector<float> xs, ys;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBox& r = rects[k];
    if (k >= background.size() || !background[k]) {
      xs.push_back(r.x);
      xs.push_back(r.x + r.width);
    }
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
  }
  std::vector<float> x_edges = merge_close_edges(xs, kEdgeTolerance), y_edges = merge_close_edges(ys, kEdgeTolerance);
  if (debug)
    log->debug("  edges: {} x, {} y — grid {}x{}", x_edges.size(), y_edges.size(),
               y_edges.empty() ? 0 : y_edges.size() - 1, x_edges.empty() ? 0 : x_edges.size() - 1);
  // A header over a single data row is a table only when every cell is drawn and both rows
  // are full (checked below); a looser two-band box is a form or a framed note.
  const bool two_rows = y_edges.size() == 3 && x_edges.size() >= 4;
  if (x_edges.size() < 3 || (y_edges.size() < 4 && !two_rows)) {
    if (debug) log->debug("  rejected: {} x-edges, {} y-edges (need >=3, >=4)", x_edges.size(), y_edges.size());
    return rejected;
  }
  sort_ascending(x_edges);
  sort_descending(y_edges);
  // In a header over one row, an interior band under 12 wide is a box drawn a little off its
  // neighbour's edge, not a column, when another row's box runs across one of its edges (that edge goes) or when no
  // text reaches it (its right edge goes).
  auto crossed = [&](float x) {
    return std::any_of(rects.begin(), rects.end(), [&](const RectBox& r) { return r.x < x - 1.0f && r.x + r.width > x + 1.0f; });
  };
  for (std::size_t j = 1; two_rows && j + 2 < x_edges.size();) {
    const float a = x_edges[j], b = x_edges[j + 1];
    if (!(b - a < 12.0f)) {
      ++j;
      continue;
    }
    const bool reached = std::any_of(items.begin(), items.end(), [&](const TextItem& t) {
      return t.page == page && t.y + t.height >= y_edges.back() && t.y <= y_edges.front() && t.x < b - 1.0f &&
             t.x + t.width > a + 1.0f;
    });
    if (crossed(a)) x_edges.erase(x_edges.begin() + static_cast<std::ptrdiff_t>(j));
    else if (crossed(b) || !reached) x_edges.erase(x_edges.begin() + static_cast<std::ptrdiff_t>(j + 1));
    else ++j;
  }
  const std::size_t cols = x_edges.size() - 1, rows = y_edges.size() - 1, total = rows * cols;
  if (cols > 25) {
    if (debug) log->debug("  rejected: {} columns > 25", cols);
    return rejected;
  }

  std::size_t drawn = 0;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      const bool covered = std::any_of(rects.begin(), rects.end(), [&](const RectBox& r) {
        return r.x <= x_edges[j] + kEdgeTolerance && r.x + r.width >= x_edges[j + 1] - kEdgeTolerance &&
               r.y <= y_edges[i] + kEdgeTolerance && r.y + r.height >= y_edges[i + 1] - kEdgeTolerance;
      });
      if (covered) ++drawn;
    }
  const float fill = ratio(drawn, total);
  if (debug) log->debug("  grid: {}x{} = {} cells, {} filled, ratio={:.2f}", rows, cols, total, drawn, fill);
  if (fill < 0.30f) {
    if (debug) log->debug("  rejected: fill ratio {:.2f} < 0.30", fill);
    return rejected;
  }
  if (two_rows) {
    // Every column boxed over a whole cell in one of the two rows (a shaded header over a
    // plain row is the common form), not by a box that only touches its row.
    std::size_t boxed = 0;
    for (std::size_t j = 0; j < cols; ++j) {
      bool any = false;
      for (std::size_t i = 0; i < rows && !any; ++i) {
        // The boxes over the whole height of the cell, clipped to it, may be several.
        std::vector<std::pair<float, float>> spans;
        for (const RectBox& r : rects)
          if (r.y <= y_edges[i + 1] + kEdgeTolerance && r.y + r.height >= y_edges[i] - kEdgeTolerance &&
              r.x < x_edges[j + 1] && r.x + r.width > x_edges[j])
            spans.emplace_back(std::max(r.x, x_edges[j]), std::min(r.x + r.width, x_edges[j + 1]));
        std::stable_sort(spans.begin(), spans.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
        float reach = x_edges[j];
        for (const auto& [from, to] : spans)
          if (from <= reach + 2.0f) reach = std::max(reach, to);
        any = reach >= x_edges[j + 1] - kEdgeTolerance;
      }
      boxed += any;
    }
    if (boxed < cols) {
      if (debug) log->debug("  rejected: two rows with {} of {} columns boxed", boxed, cols);
      return rejected;
    }
  }

  GridCells grid = assign_items_to_grid(items, x_edges, y_edges, page);
  if (cols <= 10) merge_spanned_cells(grid.cells, x_edges, y_edges, rects, background);
  std::vector<float> column_xs = collect_edge_midpoints(x_edges);
  std::vector<float> row_ys = collect_edge_midpoints(y_edges);
  if (grid.item_indices.empty()) {
    if (debug) log->debug("  rejected: no text items assigned to grid");
    return rejected;
  }

  const std::size_t filled_rows = non_empty_rows(grid.cells), need = strict ? rows / 2 : 2;
  if (filled_rows < need) {
    if (debug) log->debug("  rejected: only {} non-empty rows (need {})", filled_rows, need);
    return {GridOutcome::Kind::TooFewRows, std::nullopt};
  }
  if (two_rows) {
    // A cell spanning both rows holds its text in the top row, so the data row may miss one;
    // a sliver column no text reaches (an edge of a box drawn a little off) is no column.
    std::size_t used = 0;
    for (std::size_t j = 0; j < cols; ++j)
      used += std::any_of(grid.cells.begin(), grid.cells.end(), [&](const std::vector<std::string>& row) {
        return j < row.size() && !trim_white_space(row[j]).empty();
      });
    const bool full = used >= 3 && std::all_of(grid.cells.begin(), grid.cells.end(), [&](const std::vector<std::string>& row) {
      return non_blank_cells(CellGrid{row}) + 1 >= used;
    });
    if (!full || max_cell_bytes(grid.cells) > 100) {
      if (debug) log->debug("  rejected: two rows not full of short cells");
      return rejected;
    }
  }
  const std::size_t filled_cells = non_blank_cells(grid.cells);
  const float content = ratio(filled_cells, total), threshold = strict ? 0.4f : 0.25f;
  if (content < threshold) {
    if (debug)
      log->debug("  rejected: content ratio {:.2f} < {:.2f} ({} non-empty / {} total)", content, threshold,
                 filled_cells, total);
    return rejected;
  }
  if (strict) {
    if (const std::size_t longest = max_cell_bytes(grid.cells); longest > 200) {
      if (debug) log->debug("  rejected: max cell length {} > 200 (likely paragraph text)", longest);
      return rejected;
    }
  }

  const auto span = content_columns(grid.cells, cols);
  if (!span) {
    if (debug) log->debug("  rejected: no content columns");
    return rejected;
  }
  if (span->empty_interior) {
    if (debug) log->debug("  rejected: interior column {} is completely empty", *span->empty_interior);
    return rejected;
  }
  if (span->first > 0 || span->last < cols - 1) {
    column_xs = std::vector<float>(column_xs.begin() + static_cast<std::ptrdiff_t>(span->first),
                                   column_xs.begin() + static_cast<std::ptrdiff_t>(span->last + 1));
    grid.cells = keep_columns(grid.cells, span->first, span->last);
    if (debug)
      log->debug("  trimmed {} empty outer columns ({}..={})", (cols - 1 - span->last) + span->first, span->first,
                 span->last);
  }
  return {GridOutcome::Kind::Table, DetectedTable(std::move(column_xs), std::move(row_ys), std::move(grid.cells),
                                                  std::move(grid.item_indices))};
}

}  // namespace pdf_kestrel
